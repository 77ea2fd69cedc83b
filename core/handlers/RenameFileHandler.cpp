// Renaming a file or folder for a peer.
#include "core/handlers/RenameFileHandler.h"

#include <errno.h>
#include <sys/stat.h>

#include "core/handlers/AnchoredPath.h"
#include "core/handlers/PartName.h"
#include "core/handlers/PathLimits.h"
#include "core/protocol/PacketData.h"
#include "util/fs/Sharing.h"
#include "util/fs/WinError.h"
#include "util/log/Logger.h"
#include "util/misc/Misc.h"

namespace TrovCore {

using namespace TrovUtil;

namespace {

// The old wire path's folder (with its separator) followed by the new name.
std::string FormNewPath(std::string oldWire, const std::string& newName) {
    if (!oldWire.empty() && (oldWire.back() == '\\' || oldWire.back() == '/'))
        oldWire.pop_back();
    const size_t sep = oldWire.find_last_of("\\/");
    return (sep == std::string::npos ? std::string() : oldWire.substr(0, sep + 1)) + newName;
}

// A copy's finished part file made for a replacing copy takes the place of the file under its
// final name in one step (rename(2) replaces), so a failed copy keeps the old file and a
// finished one never leaves the name empty. Neither may be in use; a folder is not replaced.
// 0 when done, a Windows error code, or -1 when there is no file to replace.
int64_t ReplaceWithPart(const std::string& from, const std::string& to) {
    struct stat st {};
    if (::lstat(to.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;  // nothing to replace: the ordinary rename
    if (const uint32_t code = Fs::CheckNotInUse(from); code != ERROR_SUCCESS)
        return code;
    if (const uint32_t code = Fs::CheckNotInUse(to); code != ERROR_SUCCESS)
        return code;
    if (::rename(from.c_str(), to.c_str()) != 0)
        return Fs::ErrnoToWinErrorForPath(errno, to);
    return ERROR_SUCCESS;
}

}  // namespace

CRenameFileHandler::CRenameFileHandler() {
    m_strName = "CRenameFileHandler";
    m_byCmd = CMD_RENAME_FILE;
}

void CRenameFileHandler::OnRequest() {
    CPacketReader r(m_inPacket);
    std::string oldWire, newName;
    if (!r.ReadString(oldWire) || !r.ReadString(newName)) {
        TROV_LOG_ERROR("%s", "CRenameFileHandler: malformed request");
        ReplyError(GENERAL_ERROR);
        return;
    }
    const std::string newWire = FormNewPath(oldWire, newName);
    CResolvedPath newResolved, oldResolved;
    // The entry itself first, so that renaming what may not be renamed says so (4).
    uint8_t code = ResolvePath(oldWire, oldResolved);
    if (code == SUCCESS)
        code = CAnchoredPath::MayChange(oldResolved);
    if (code == SUCCESS)
        code = ResolvePath(newWire, newResolved);
    if (code == SUCCESS)
        code = CAnchoredPath::MayChange(newResolved);
    if (code != SUCCESS) {
        ReplyError(code);
        return;
    }
    CAnchoredPath from, to;
    uint32_t err = to.Open(newResolved);
    if (err == ERROR_SUCCESS)
        err = from.Open(oldResolved);
    bool replaces = false;
    if (err == ERROR_SUCCESS && IsPartNameFor(from.Name(), to.Name(), &replaces) && replaces) {
        const int64_t replaced = ReplaceWithPart(from.Path(), to.Path());
        if (replaced == ERROR_SUCCESS) {
            ReplyEnd();
            return;
        }
        if (replaced > 0)
            err = static_cast<uint32_t>(replaced);
    }
    if (err == ERROR_SUCCESS) {
        if (CMisc::RenameDirOrFile(from.Path(), to.Path()) != 0) {
            ReplyEnd();
            return;
        }
        err = Fs::LastError();
    }
    switch (err) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_INVALID_NAME:
            code = NOT_FOUND;
            break;
        case ERROR_PATH_NOT_FOUND: {
            // A folder of the new path is missing: too long for the old entry's kind is 18.
            struct stat st {};
            if (::lstat(oldResolved.strPath.c_str(), &st) == 0)
                code = ExceedsPathLimit(newResolved.strPath, S_ISDIR(st.st_mode)) ? PATH_TOO_LONG
                                                                                  : NOT_FOUND;
            else
                code = NOT_FOUND;
            break;
        }
        case ERROR_ACCESS_DENIED:
            code = ACCESS_DENIED;
            break;
        case ERROR_SHARING_VIOLATION:
            code = SHARING_VIOLATION;
            break;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            code = ALREADY_EXISTS;
            break;
        case ERROR_FILENAME_EXCED_RANGE:
            code = PATH_TOO_LONG;
            break;
        default:
            code = GENERAL_ERROR;
            break;
    }
    ReplyError(code);
}

}  // namespace TrovCore
