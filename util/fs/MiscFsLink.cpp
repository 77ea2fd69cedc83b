// CMisc shortcut helpers on Linux: CreateLink and GetLinkInfo over ".lnk" files in the Shell
// Link format (util/fs/ShellLink.h), written and read by our own code.
//
// The local base path of a link is the absolute POSIX path of its target: a relative target
// is taken against the working folder, and ".", ".." and repeated "/" are removed as text.
// Symbolic links are not resolved, so a target below the shared drive keeps that prefix for
// the caller's prefix test. Targets are limited to 259 UTF-16 units, on writing and reading.
// CreateLink needs an existing target (the header records its attributes, times and size)
// and writes atomically: a failed write leaves the old link file, or none. GetLinkInfo
// "resolves" by checking that the target exists; it never searches for a moved target.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <memory>
#include <string_view>
#include <vector>

#include "util/fs/AtomicFile.h"
#include "util/fs/DirList.h"
#include "util/fs/FsPath.h"
#include "util/fs/ShellLink.h"
#include "util/fs/UniqueFd.h"
#include "util/fs/WinError.h"
#include "util/log/Logger.h"
#include "util/misc/Misc.h"
#include "util/text/Utf.h"

namespace TrovUtil {

namespace {

constexpr size_t kMaxTargetUnits = 259;
constexpr off_t kMaxLinkFileBytes = 1 << 20;  // real links are a few hundred bytes

// "/a//b/./c/../d/" -> "/a/b/d"; ".." at the root stays at the root.
std::string NormalizeAbsolute(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos)
            j = path.size();
        const std::string_view part = path.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (std::string_view part : parts) {
        out += '/';
        out += part;
    }
    return out.empty() ? std::string("/") : out;
}

uint32_t MakeAbsolute(const std::string& path, std::string& out) {
    if (path.front() == '/') {
        out = NormalizeAbsolute(path);
        return ERROR_SUCCESS;
    }
    std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
    if (!cwd)
        return ErrnoToWinError(errno);
    out = NormalizeAbsolute(std::string(cwd.get()) + "/" + path);
    return ERROR_SUCCESS;
}

// The VolumeID fields of the file system holding path: the drive type from its kind and the
// serial from its file-system id. Unknown: a fixed drive with serial 0.
void DescribeVolume(const std::string& path, Fs::ShellLinkData& d) {
    struct statfs sfs {};
    if (statfs(path.c_str(), &sfs) != 0)
        return;
    switch (static_cast<uint32_t>(sfs.f_type)) {
        case 0x01021994u:  // tmpfs
        case 0x858458f6u:  // ramfs
            d.driveType = Fs::kDriveRamdisk;
            break;
        case 0x6969u:      // nfs
        case 0x517Bu:      // smb
        case 0xFF534D42u:  // cifs
        case 0xFE534D42u:  // smb2
            d.driveType = Fs::kDriveRemote;
            break;
        case 0x9660u:      // iso9660
        case 0x15013346u:  // udf
            d.driveType = Fs::kDriveCdrom;
            break;
        default:
            d.driveType = Fs::kDriveFixed;
    }
    uint32_t id[2] = {0, 0};
    static_assert(sizeof(sfs.f_fsid) == sizeof(id));
    memcpy(id, &sfs.f_fsid, sizeof(id));
    d.driveSerial = id[0] ^ id[1];
}

// Writing over an existing entry: a folder, or a file without the owner write bit, is
// refused with 5 (access denied) for every user alike: root ignores mode bits, so we
// check the owner write bit ourselves.
uint32_t CheckReplaceable(const std::string& linkPath) {
    struct stat st {};
    if (lstat(linkPath.c_str(), &st) != 0)
        return ERROR_SUCCESS;  // nothing in the way
    if (S_ISDIR(st.st_mode))
        return ERROR_ACCESS_DENIED;
    if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR))
        return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

uint32_t WriteLink(const std::string& target, const std::string& linkPath) {
    if (!Fs::AcceptPath(target) || !Fs::AcceptPath(linkPath) || !IsValidUtf8(target) ||
        target.find('\0') != std::string::npos) {
        return ERROR_INVALID_NAME;
    }
    std::string absolute;
    if (const uint32_t code = MakeAbsolute(target, absolute); code != ERROR_SUCCESS) {
        return code;
    }
    if (Utf16Length(absolute) > kMaxTargetUnits)
        return ERROR_FILENAME_EXCED_RANGE;

    WIN32_FIND_DATAW entry;
    if (const uint32_t code = Fs::FindDataOf(absolute, entry); code != ERROR_SUCCESS) {
        return code;
    }
    if (const uint32_t code = CheckReplaceable(linkPath); code != ERROR_SUCCESS)
        return code;

    Fs::ShellLinkData d;
    d.target = absolute;
    d.attributes = entry.dwFileAttributes;
    d.creationTime = entry.ftCreationTime;
    d.accessTime = entry.ftLastAccessTime;
    d.writeTime = entry.ftLastWriteTime;
    d.fileSize = entry.nFileSizeLow;
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        d.workingDir = Fs::ParentOf(absolute);  // a file starts in its own folder
    }
    DescribeVolume(absolute, d);
    std::string bytes;
    if (!Fs::BuildShellLink(d, bytes))
        return ERROR_INVALID_NAME;
    return Fs::WriteFileAtomic(linkPath, bytes, 0644);
}

// The whole link file, if it is a regular file of a sane size. 0 or a Windows error code.
uint32_t ReadLinkFile(const std::string& path, std::string& bytes) {
    // O_NONBLOCK: a FIFO in place of the link must not block the open.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd)
        return Fs::ErrnoToWinErrorForPath(errno, path);
    struct stat st {};
    if (fstat(fd.get(), &st) != 0)
        return ErrnoToWinError(errno);
    if (!S_ISREG(st.st_mode))
        return ERROR_ACCESS_DENIED;
    if (st.st_size > kMaxLinkFileBytes)
        return ERROR_INVALID_PARAMETER;
    bytes.assign(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return ErrnoToWinError(errno);
        if (n == 0)
            break;  // the file shrank meanwhile
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    return ERROR_SUCCESS;
}

}  // namespace

int CMisc::CreateLink(const std::string& target, const std::string& linkPath, uint32_t* error) {
    const uint32_t code = WriteLink(target, linkPath);
    if (code != ERROR_SUCCESS) {
        TROV_LOG_ERROR("cannot create shortcut \"%s\" to \"%s\" (%s)",
                       Fs::Printable(linkPath).c_str(), Fs::Printable(target).c_str(),
                       Fs::CodeText(code).c_str());
    }
    if (error)
        *error = code;
    Fs::SetLastError(code);
    return code == ERROR_SUCCESS ? 1 : 0;
}

int CMisc::GetLinkInfo(std::string linkPath, std::string& target) {
    if (!Fs::AcceptPath(linkPath))
        return 0;
    const std::string shown = Fs::Printable(linkPath);
    std::string bytes;
    if (const uint32_t code = ReadLinkFile(linkPath, bytes); code != ERROR_SUCCESS) {
        TROV_LOG_ERROR("cannot read shortcut \"%s\" (%s)", shown.c_str(),
                       Fs::CodeText(code).c_str());
        return 0;
    }
    Fs::ShellLinkData d;
    std::string reason;
    if (!Fs::ParseShellLink(bytes, d, reason)) {
        TROV_LOG_ERROR("shortcut \"%s\" is damaged: %s", shown.c_str(), reason.c_str());
        return 0;
    }
    if (d.target.front() != '/') {
        TROV_LOG_ERROR("shortcut \"%s\" names no local path of this machine (\"%s\")",
                       shown.c_str(), Fs::Printable(d.target).c_str());
        return 0;
    }
    const std::string resolved = NormalizeAbsolute(d.target);
    if (Utf16Length(resolved) > kMaxTargetUnits) {
        TROV_LOG_ERROR("shortcut \"%s\": target longer than %zu characters", shown.c_str(),
                       kMaxTargetUnits);
        return 0;
    }
    struct stat st {};
    if (lstat(resolved.c_str(), &st) != 0) {
        TROV_LOG_ERROR("shortcut \"%s\": target \"%s\" not found", shown.c_str(),
                       Fs::Printable(resolved).c_str());
        return 0;
    }
    target = resolved;
    return 1;
}

}  // namespace TrovUtil
