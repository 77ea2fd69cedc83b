// Deleting a file or an empty folder for a peer.
#include "core/handlers/DeleteFileHandler.h"

#include "core/handlers/AnchoredPath.h"
#include "core/protocol/PacketData.h"
#include "util/log/Logger.h"
#include "util/misc/Misc.h"

namespace TrovCore {

using namespace TrovUtil;

namespace {

constexpr uint8_t KIND_FILE = 1;
constexpr uint8_t KIND_FOLDER = 2;

// Maps the system error of the pinning or of the delete to a wire code. An invalid name counts as
// missing, and any code not listed becomes GENERAL_ERROR.
uint8_t MapDeleteError(uint32_t err) {
    switch (err) {
        case ERROR_SUCCESS:
            return SUCCESS;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return NOT_FOUND;
        case ERROR_ACCESS_DENIED:
            return ACCESS_DENIED;
        case ERROR_SHARING_VIOLATION:
            return SHARING_VIOLATION;
        case ERROR_DIR_NOT_EMPTY:
            return FOLDER_NOT_EMPTY;
        default:
            return GENERAL_ERROR;
    }
}

}  // namespace

CDeleteFileHandler::CDeleteFileHandler() {
    m_strName = "CDeleteFileHandler";
    m_byCmd = CMD_DELETE_FILE;
}

void CDeleteFileHandler::OnRequest() {
    CPacketReader r(m_inPacket);
    uint8_t kind = 0;
    std::string wire;
    // Request layout: kind u8, then the path string.
    if (!r.ReadU8(kind) || !r.ReadString(wire)) {
        TROV_LOG_ERROR("%s", "CDeleteFileHandler: malformed request");
        ReplyError(GENERAL_ERROR);
        return;
    }
    CResolvedPath resolved;
    // The path is resolved before the kind is checked, so an unresolvable path fails even for a
    // kind that would delete nothing.
    if (const uint8_t code = ResolvePath(wire, resolved); code != SUCCESS) {
        ReplyError(code);
        return;
    }
    if (kind != KIND_FILE && kind != KIND_FOLDER) {
        ReplyEnd();  // nothing to delete
        return;
    }
    if (const uint8_t code = CAnchoredPath::MayChange(resolved); code != SUCCESS) {
        ReplyError(code);
        return;
    }
    CAnchoredPath target;
    // An error from pinning the parent goes through the same mapping as a delete error, so a
    // missing parent reads as NOT_FOUND.
    uint32_t err = target.Open(resolved);
    if (err == ERROR_SUCCESS) {
        err = kind == KIND_FILE ? CMisc::DeleteFileW(target.Path(), 1)
                                : CMisc::DeleteEmptyDirectory(target.Path(), 0, 1);
    }
    const uint8_t code = MapDeleteError(err);
    if (code == SUCCESS)
        ReplyEnd();
    else
        ReplyError(code);
}

}  // namespace TrovCore
