// Creating a file or folder for a peer: unique names, overwrite, free space and the reply.
#include "core/handlers/CreateFileHandler.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "core/handlers/AnchoredPath.h"
#include "core/handlers/PathLimits.h"
#include "core/protocol/PacketData.h"
#include "core/protocol/XmlText.h"
#include "core/server/PathHelpers.h"
#include "util/fs/FileAttributes.h"
#include "util/fs/Sharing.h"
#include "util/fs/WinError.h"
#include "util/log/Logger.h"
#include "util/misc/Misc.h"
#include "util/text/Utf.h"

namespace TrovCore {

using namespace TrovUtil;

namespace {

// The kind byte that asks for a file; any other value creates a folder with mkdir.
constexpr uint8_t KIND_FILE = 1;

// Converts a UTC file time to local time and writes its 64-bit value as decimal text, the form the
// reply's time attributes carry.
std::string LocalTimeText(const FILETIME& ft) {
    FILETIME local;
    CMisc::FileTimeToLocalFileTime(ft, local);
    return std::to_string(CMisc::FileTimeToUINT64(local));
}

// True only when the attributes can be read and include the read-only bit; a failed read counts as
// not read-only.
bool IsReadOnly(const std::string& path) {
    uint32_t attrs = 0;
    return Fs::GetAttributes(path, attrs) == ERROR_SUCCESS && (attrs & FILE_ATTRIBUTE_READONLY);
}

// Uses lstat, so a symbolic link that points to a folder is not a folder here.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Step "path not found" of the failure mapping: too long for its kind is 18, else 3.
uint8_t NotFoundOrTooLong(const std::string& shown, bool file) {
    return ExceedsPathLimit(shown, !file) ? PATH_TOO_LONG : NOT_FOUND;
}

}  // namespace

CCreateFileHandler::CCreateFileHandler() {
    m_strName = "CCreateFileHandler";
    m_byCmd = CMD_CREATE_FILE;
}

void CCreateFileHandler::OnRequest() {
    // Request layout: make-unique u8, overwrite u8, kind u8, size u64, then the path string; any
    // short read fails the whole request.
    CPacketReader r(m_inPacket);
    uint8_t makeUnique = 0, overwrite = 0, kind = 0;
    uint64_t size = 0;
    std::string wire;
    if (!r.ReadU8(makeUnique) || !r.ReadU8(overwrite) || !r.ReadU8(kind) || !r.ReadU64(size) ||
        !r.ReadString(wire)) {
        TROV_LOG_ERROR("%s", "CCreateFileHandler: malformed request");
        ReplyError(GENERAL_ERROR);
        return;
    }
    const bool file = kind == KIND_FILE;
    CResolvedPath resolved;
    if (const uint8_t code = ResolvePath(wire, resolved); code != SUCCESS) {
        ReplyError(code);
        return;
    }
    // Checked before the parent is pinned, so the drive root, an open box or the receive folder
    // itself are refused without touching the file system.
    if (const uint8_t code = CAnchoredPath::MayChange(resolved); code != SUCCESS) {
        ReplyError(code);
        return;
    }
    CAnchoredPath target;
    if (const uint32_t err = target.Open(resolved); err != ERROR_SUCCESS) {
        // A missing parent becomes PATH_TOO_LONG when the shown path is over the limit for this
        // kind (file or folder limit), else NOT_FOUND; any other open error goes through the
        // general mapping.
        ReplyError(err == ERROR_PATH_NOT_FOUND || err == ERROR_FILE_NOT_FOUND
                       ? NotFoundOrTooLong(target.Shown(), file)
                       : MapSystemError(err));
        return;
    }
    // The reply carries the name inside XML text, so a name that cannot be written there is
    // refused before anything is created.
    if (!IsXmlRepresentable(target.Name())) {
        TROV_LOG_ERROR("%s", "CCreateFileHandler: name with characters no reply can carry");
        ReplyError(NOT_FOUND);
        return;
    }
    // MakeUniqueName works on the full pinned path, and only the part after the last slash is
    // kept, so the target stays in the same pinned folder: ".../a.txt" may come back as ".../a
    // (1).txt", and "a (1).txt" becomes the new name.
    if (makeUnique != 0) {
        const std::string unique = MakeUniqueName(target.Path());
        target.SetName(unique.substr(unique.find_last_of('/') + 1));
    }
    if (const uint8_t code = Create(target, kind, size, overwrite != 0); code != SUCCESS) {
        ReplyError(code);
        return;
    }
    std::string text;
    // This failure comes after the entry was created; the entry stays on disk while the peer gets
    // GENERAL_ERROR.
    if (!BuildReply(target, text)) {
        TROV_LOG_ERROR("%s", "CCreateFileHandler: created, but its entry cannot be read");
        ReplyError(GENERAL_ERROR);
        return;
    }
    ReplyEnd(text.data(), static_cast<uint32_t>(text.size()));
}

// Checks an existing entry and the free space, then creates the entry; returns SUCCESS or a wire
// code.
uint8_t CCreateFileHandler::Create(CAnchoredPath& target, uint8_t kind, uint64_t size,
                                   bool overwrite) {
    const bool file = kind == KIND_FILE;
    const std::string path = target.Path();
    uint64_t existing = 0;
    struct stat st {};
    // lstat looks at the name itself, so an existing symbolic link counts as an existing entry and
    // is not followed.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!overwrite)
            return ALREADY_EXISTS;
        // Only a file target is examined further; for a folder target, an existing entry is left
        // for mkdir to refuse.
        if (file) {
            if (S_ISDIR(st.st_mode))
                return NAME_IS_FOLDER;
            // The file being replaced must not be in use; its size counts as free space.
            UniqueFd fd;
            // A successful write open shows that the file can be replaced; O_NOFOLLOW makes a
            // remote peer's open fail on a symbolic link instead of following it.
            const uint32_t err =
                Fs::OpenShared(path, O_WRONLY | (m_bLocalPeer ? 0 : O_NOFOLLOW), 0, fd);
            if (err == ERROR_SUCCESS) {
                existing = static_cast<uint64_t>(st.st_size);
            } else if (err == ERROR_ACCESS_DENIED && IsReadOnly(path)) {
                existing = static_cast<uint64_t>(st.st_size);  // cleared when it is replaced
            } else {
                TROV_LOG_ERROR("CCreateFileHandler: existing file not writable (%s)",
                               TrovUtil::Fs::CodeText(err).c_str());
                return err == ERROR_SHARING_VIOLATION ? SHARING_VIOLATION : ACCESS_DENIED;
            }
        }
    }
    if (file) {
        uint64_t avail = 0, total = 0, totalFree = 0;
        // When the free space cannot be read, the check is skipped and creation goes ahead.
        if (CMisc::GetDiskFreeSpaceW(target.Folder(), avail, total, totalFree) != 0) {
            // Adds the size of the replaced file to the free space, clamped at UINT64_MAX instead
            // of wrapping. With avail 100, existing 50 and size 120, room is 150 and creation goes
            // ahead; with size 200 the reply is DISK_FULL.
            const uint64_t room = avail > UINT64_MAX - existing ? UINT64_MAX : avail + existing;
            if (room < size)
                return DISK_FULL;
        }
    }
    // Loops until CreateOnce gives a final code. 0xFF is returned only on attempt 0, so there are
    // at most two attempts.
    for (int attempt = 0;; ++attempt) {
        const uint8_t code = CreateOnce(target, file, attempt);
        if (code != 0xFF)
            return code;
    }
}

// One creation attempt: SUCCESS, a result code, or 0xFF to try again (read-only cleared).
uint8_t CCreateFileHandler::CreateOnce(CAnchoredPath& target, bool file, int attempt) {
    const std::string path = target.Path();
    uint32_t err = ERROR_SUCCESS;
    if (file) {
        const bool remote = !m_bLocalPeer;
        UniqueFd fd;
        // O_CREAT with O_TRUNC makes a new empty file or empties the existing one. The result of
        // close is checked, so a failed close counts as a failed creation.
        err = Fs::OpenNotShared(path, O_WRONLY | O_CREAT | O_TRUNC | (remote ? O_NOFOLLOW : 0),
                                0666, fd);
        if (err == ERROR_SUCCESS && fd.close() != 0)
            err = ErrnoToWinError(errno);
    } else if (::mkdir(path.c_str(), 0777) != 0) {
        err = Fs::ErrnoToWinErrorForPath(errno, path);
    }
    switch (err) {
        case ERROR_SUCCESS:
            return SUCCESS;
        case ERROR_ACCESS_DENIED:
            // An access error where the name is already a folder is reported as NAME_IS_FOLDER.
            if (IsFolder(path))
                return NAME_IS_FOLDER;
            // Only on the first attempt: a read-only entry whose attributes can be set back to
            // normal is tried once more. A second denial is final.
            if (attempt == 0 && IsReadOnly(path) && Fs::SetNormal(path) == ERROR_SUCCESS)
                return 0xFF;
            return ACCESS_DENIED;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return NotFoundOrTooLong(target.Shown(), file);
        case ERROR_FILENAME_EXCED_RANGE:
            return PATH_TOO_LONG;
        case ERROR_INVALID_NAME:
            return NOT_FOUND;
        case ERROR_SHARING_VIOLATION:
            return SHARING_VIOLATION;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return DISK_FULL;
        default:
            TROV_LOG_ERROR("CCreateFileHandler: creation failed (%s)",
                           TrovUtil::Fs::CodeText(err).c_str());
            return GENERAL_ERROR;  // also a folder that already exists (overwrite set)
    }
}

// Reads back the created entry and writes it as one XML item in UTF-16LE. Returns false when the
// entry cannot be read or the text would not fit in one chunk.
bool CCreateFileHandler::BuildReply(const CAnchoredPath& target, std::string& utf16) {
    WIN32_FIND_DATAW entry;
    if (CMisc::GetFileInfo(target.Path(), entry) == 0)
        return false;
    std::string xml(kXmlDeclaration);
    xml += "<file_list><item";
    AppendXmlAttr(xml, "name", entry.cFileName);
    // The type and size attributes are written as fixed values, whatever kind was created.
    xml += " type=\"1\" size=\"0\"";
    AppendXmlAttr(xml, "ctime", LocalTimeText(entry.ftCreationTime));
    AppendXmlAttr(xml, "utime", LocalTimeText(entry.ftLastWriteTime));
    AppendXmlAttr(xml, "atime", LocalTimeText(entry.ftLastAccessTime));
    xml += " /></file_list>";
    utf16 = ToUtf16LE(xml);
    return utf16.size() <= MAX_CHUNK;
}

}  // namespace TrovCore
