// Attributes: read-only from the owner write bit, hidden from the name, ".hidden" and FAT.
#include "util/fs/FileAttributes.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "util/fs/AtomicFile.h"
#include "util/fs/FsPath.h"
#include "util/fs/UniqueFd.h"
#include "util/fs/WinError.h"
#include "util/log/Logger.h"
#include "util/misc/WinTypes.h"

namespace TrovUtil::Fs {

namespace {

constexpr size_t kHiddenListLimit = 1 << 20;  // a larger ".hidden" is read up to here

bool RealIsFat(int fd) {
    struct statfs sf {};
    // A folder counts as FAT when its file system type equals kFatSuperMagic; a failed fstatfs
    // counts as not FAT.
    return fstatfs(fd, &sf) == 0 && static_cast<uint32_t>(sf.f_type) == kFatSuperMagic;
}
int RealGetFat(int fd, uint32_t& attrs) {
    __u32 a = 0;
    // Returns 0 on success, or the errno of the failed ioctl.
    if (ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &a) != 0) return errno;
    attrs = a;
    return 0;
}
int RealSetFat(int fd, uint32_t attrs) {
    __u32 a = attrs;
    if (ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &a) != 0) return errno;
    return 0;
}

std::mutex g_fatMutex;
// Starts with the real functions. Readers copy the pointer under g_fatMutex, so a FolderAttributes
// keeps the hook set it was built with.
std::shared_ptr<const FatHooks> g_fat = std::make_shared<const FatHooks>(
    FatHooks{RealIsFat, RealGetFat, RealSetFat});

// An entry opened for an attribute call (no links, no blocking on FIFOs, no tty).
int OpenEntry(int dirfd, const char* name) {
    // O_NOFOLLOW makes a link fail to open, and O_NONBLOCK keeps a FIFO from waiting for a writer.
    return openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

bool StartsWithDot(std::string_view name) {
    return !name.empty() && name.front() == '.';
}

// Reads the lines of dirfd/.hidden; false when there is no such file.
bool ReadHiddenLines(int dirfd, std::vector<std::string>& lines, mode_t* mode = nullptr) {
    // A link named ".hidden", or any file that is not regular, counts as no list. mode receives
    // only the permission bits, so a rewrite keeps them.
    UniqueFd fd(openat(dirfd, kHiddenListName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return false;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (mode) *mode = st.st_mode & 07777;
    std::string text;
    char buf[8192];
    // The limit is checked before each read, so the text can pass the limit by up to 8191 bytes.
    while (text.size() < kHiddenListLimit) {
        const ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    size_t start = 0;
    // Splits on "\n", drops one trailing "\r" and skips empty lines. Example: "a\r\n\nb" gives "a"
    // and "b". Duplicate lines are kept here; Load's set collapses them.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(std::move(line));
        start = end + 1;
    }
    return true;
}

}  // namespace

void SetFatHooks(FatHooks hooks) {
    // Missing members fall back to the real functions, so a test can replace just one of them.
    if (!hooks.isFat) hooks.isFat = RealIsFat;
    if (!hooks.getAttributes) hooks.getAttributes = RealGetFat;
    if (!hooks.setAttributes) hooks.setAttributes = RealSetFat;
    // The new set is built outside the lock, and only the pointer swap happens under it.
    auto next = std::make_shared<const FatHooks>(std::move(hooks));
    std::lock_guard<std::mutex> lock(g_fatMutex);
    g_fat = std::move(next);
}

std::shared_ptr<const FatHooks> CurrentFatHooks() {
    std::lock_guard<std::mutex> lock(g_fatMutex);
    return g_fat;
}

HiddenList HiddenList::Load(int dirfd) {
    HiddenList list;
    std::vector<std::string> lines;
    if (ReadHiddenLines(dirfd, lines)) list.m_names.insert(lines.begin(), lines.end());
    return list;
}

uint32_t AttributesFromMode(mode_t mode, std::string_view name, bool listedHidden,
                            bool fatHidden) {
    uint32_t attrs = 0;
    if (S_ISDIR(mode)) attrs |= FILE_ATTRIBUTE_DIRECTORY;
    // Example: a regular file of mode 0444 gets READONLY. A link is never read-only whatever its
    // mode bits. If no bit is set, the result is NORMAL.
    if (!S_ISLNK(mode) && !(mode & S_IWUSR)) attrs |= FILE_ATTRIBUTE_READONLY;
    // "." and ".." are exempt from the dot rule but can still be hidden through ".hidden" or FAT.
    if ((StartsWithDot(name) && name != "." && name != "..") || listedHidden || fatHidden) {
        attrs |= FILE_ATTRIBUTE_HIDDEN;
    }
    if (attrs == 0) attrs = FILE_ATTRIBUTE_NORMAL;
    return attrs;
}

FolderAttributes::FolderAttributes(int dirfd) : m_dirfd(dirfd), m_hidden(HiddenList::Load(dirfd)) {
    auto hooks = CurrentFatHooks();
    // m_fat is kept only when this folder is FAT, as judged by the hooks current at construction.
    if (hooks->isFat(dirfd)) m_fat = std::move(hooks);
}

uint32_t FolderAttributes::Of(std::string_view name, mode_t mode) const {
    bool fatHidden = false;
    // FAT bits are asked only for regular files and folders. A failed open or ioctl means the
    // entry is not FAT-hidden.
    if (m_fat && (S_ISREG(mode) || S_ISDIR(mode))) {
        const std::string n(name);
        UniqueFd fd(OpenEntry(m_dirfd, n.c_str()));
        uint32_t fatAttrs = 0;
        if (fd && m_fat->getAttributes(fd.get(), fatAttrs) == 0) {
            fatHidden = (fatAttrs & kFatAttrHidden) != 0;
        }
    }
    return AttributesFromMode(mode, name, m_hidden.Contains(name), fatHidden);
}

uint32_t GetAttributes(const std::string& path, uint32_t& attrs) {
    const std::string p = StripOneTrailingSlash(path);
    std::string folder, name;
    SplitParent(p, folder, name);
    UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return ErrnoToWinErrorForPath(errno, p);
    struct stat st {};
    // The root path has an empty name, so the folder itself is stat'ed through ".".
    const char* entry = name.empty() ? "." : name.c_str();
    if (fstatat(dir.get(), entry, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return ErrnoToWinErrorForPath(errno, p);
    }
    // Builds a fresh FolderAttributes, which reads the folder's ".hidden" on every call.
    attrs = FolderAttributes(dir.get()).Of(name, st.st_mode);
    return ERROR_SUCCESS;
}

uint32_t SetHidden(const std::string& path, bool hidden) {
    const std::string p = StripOneTrailingSlash(path);
    std::string folder, name;
    SplitParent(p, folder, name);
    // An empty name refuses the root, as do "." and "..".
    if (name.empty() || name == "." || name == "..") return ERROR_INVALID_NAME;
    UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return ErrnoToWinErrorForPath(errno, p);
    struct stat st {};
    if (fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return ErrnoToWinErrorForPath(errno, p);
    }

    const auto fat = CurrentFatHooks();
    // On FAT only the hidden bit is changed and ".hidden" is left alone. Links never take this
    // path.
    if (!S_ISLNK(st.st_mode)) {
        UniqueFd fd(OpenEntry(dir.get(), name.c_str()));
        if (fd && fat->isFat(fd.get())) {
            uint32_t attrs = 0;
            int err = fat->getAttributes(fd.get(), attrs);
            if (err == 0) {
                attrs = hidden ? (attrs | kFatAttrHidden) : (attrs & ~kFatAttrHidden);
                err = fat->setAttributes(fd.get(), attrs);
            }
            if (err != 0) {
                TROV_LOG_ERROR("FAT hidden attribute of \"%s\" not changed (%s)",
                               Printable(p).c_str(), Fs::ErrnoText(err).c_str());
                return ErrnoToWinError(err);
            }
            return ERROR_SUCCESS;
        }
    }

    // A dot name is always hidden: hiding it succeeds with no change, and un-hiding it is refused.
    if (StartsWithDot(name)) {
        if (hidden) return ERROR_SUCCESS;
        TROV_LOG_ERROR("\"%s\" cannot be un-hidden: its name starts with a dot",
                       Printable(p).c_str());
        return ERROR_ACCESS_DENIED;
    }
    // ".hidden" is line-based, so a name holding a line break would be read back as other names.
    if (name.find_first_of("\r\n") != std::string::npos) return ERROR_INVALID_NAME;

    // Read, change and replace ".hidden" while holding the folder's lock, so two writers
    // (threads or processes of the system) do not lose each other's change.
    while (flock(dir.get(), LOCK_EX) != 0) {
        // The lock lasts until dir is closed on return.
        if (errno != EINTR) return ErrnoToWinError(errno);
    }
    std::vector<std::string> lines;
    // 0644 is used only when no list exists yet; otherwise the existing file's bits are kept.
    mode_t mode = 0644;
    const bool existed = ReadHiddenLines(dir.get(), lines, &mode);
    std::vector<std::string> kept;
    bool listed = false;
    for (auto& line : lines) {
        // Un-hiding drops every copy of the name, while hiding keeps any duplicates already
        // present.
        if (line == name) {
            listed = true;
            if (!hidden) continue;
        }
        kept.push_back(std::move(line));
    }
    // For example, hiding a name that is already listed returns success without writing.
    if (hidden == listed) return ERROR_SUCCESS;  // nothing to change
    if (hidden) kept.push_back(name);
    const std::string listPath = JoinPath(folder, kHiddenListName);
    // A list left empty is deleted rather than written as an empty file.
    if (kept.empty()) {
        if (existed && unlinkat(dir.get(), kHiddenListName, 0) != 0 && errno != ENOENT) {
            return ErrnoToWinError(errno);
        }
        return ERROR_SUCCESS;
    }
    std::string text;
    for (const auto& line : kept) text += line + "\n";
    // The list is replaced atomically, so a failed write leaves the old list in place.
    const uint32_t code = WriteFileAtomic(listPath, text, mode);
    if (code != ERROR_SUCCESS) {
        TROV_LOG_ERROR("hidden list of \"%s\" not written (%s)", Printable(folder).c_str(),
                       Fs::CodeText(code).c_str());
    }
    return code;
}

uint32_t SetReadOnly(const std::string& path, bool readOnly) {
    const std::string p = StripOneTrailingSlash(path);
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0) return ErrnoToWinErrorForPath(errno, p);
    // A link has no read-only bit of its own, so it is reported as done without any change.
    if (S_ISLNK(st.st_mode)) return ERROR_SUCCESS;
    // Only the owner write bit changes. Example: 0664 made read-only becomes 0464.
    const mode_t mode = readOnly ? (st.st_mode & ~S_IWUSR) : (st.st_mode | S_IWUSR);
    // Only the permission bits are compared, so an unchanged mode skips chmod.
    if ((mode & 07777) == (st.st_mode & 07777)) return ERROR_SUCCESS;
    if (chmod(p.c_str(), mode & 07777) != 0) {
        const int err = errno;
        TROV_LOG_ERROR("read-only attribute of \"%s\" not changed (%s)", Printable(p).c_str(),
                       Fs::ErrnoText(err).c_str());
        return ErrnoToWinError(err);
    }
    return ERROR_SUCCESS;
}

uint32_t SetNormal(const std::string& path) { return SetReadOnly(path, false); }

}  // namespace TrovUtil::Fs
