// Creating a shortcut for a peer.
#include "core/handlers/CreateLinkHandler.h"

#include <sys/stat.h>

#include "core/handlers/AnchoredPath.h"
#include "core/handlers/PathLimits.h"
#include "core/protocol/PacketData.h"
#include "core/server/PathHelpers.h"
#include "util/log/Logger.h"
#include "util/misc/Misc.h"

namespace TrovCore {

using namespace TrovUtil;

namespace {

// Mode values from the request; any other mode is refused with GENERAL_ERROR before anything is
// written.
constexpr uint32_t MODE_UNIQUE = 1;
constexpr uint32_t MODE_REPLACE = 2;
constexpr uint32_t MODE_FAIL_IF_EXISTS = 3;

// Uses lstat, so a symbolic link whose target is missing still counts as existing.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

CCreateLinkHandler::CCreateLinkHandler() {
    m_strName = "CCreateLinkHandler";
    m_byCmd = CMD_CREATE_LINK;
}

void CCreateLinkHandler::OnRequest() {
    CPacketReader r(m_inPacket);
    std::string targetWire, linkWire;
    uint32_t mode = 0;
    // Request layout: target path string, link path string, then mode u32.
    if (!r.ReadString(targetWire) || !r.ReadString(linkWire) || !r.ReadU32(mode)) {
        TROV_LOG_ERROR("%s", "CCreateLinkHandler: malformed request");
        ReplyError(GENERAL_ERROR);
        return;
    }
    CResolvedPath target, link;
    // The target is resolved and checked before the link. The first failing step decides the error
    // code, and the later steps are skipped.
    uint8_t code = ResolvePath(targetWire, target);
    // A remote peer's shortcut may point only where it may go itself: the drive root (an
    // empty path, a lone backslash, ".", "box\.." ...) is only listed and queried, so as a
    // target it looks missing like everything else out of reach.
    if (code == SUCCESS && (!IsOperandScope(target) || !Exists(target.strPath)))
        code = NOT_FOUND;
    if (code == SUCCESS)
        code = ResolvePath(linkWire, link);
    if (code == SUCCESS)
        code = CAnchoredPath::MayChange(link);
    if (code != SUCCESS) {
        ReplyError(code);
        return;
    }
    CAnchoredPath anchored;
    // Every pinning error goes through the general mapping here; the length rule is applied
    // afterwards, to the real path.
    if (const uint32_t err = anchored.Open(link); err != ERROR_SUCCESS) {
        ReplyError(MapSystemError(err));
        return;
    }
    // false selects the limit used for files, as CreateFileHandler does for a file.
    if (ExceedsPathLimit(anchored.Shown(), false)) {
        ReplyError(PATH_TOO_LONG);
        return;
    }
    switch (mode) {
        case MODE_UNIQUE: {
            const std::string unique = MakeUniqueName(anchored.Path());
            anchored.SetName(unique.substr(unique.find_last_of('/') + 1));
            // A unique name can be longer than the name asked for, so the limit is checked again.
            if (ExceedsPathLimit(anchored.Shown(), false)) {
                ReplyError(PATH_TOO_LONG);
                return;
            }
            break;
        }
        // Nothing is checked beforehand in replace mode.
        case MODE_REPLACE:
            break;
        case MODE_FAIL_IF_EXISTS:
            if (Exists(anchored.Path())) {
                ReplyError(ALREADY_EXISTS);
                return;
            }
            break;
        default:
            TROV_LOG_ERROR("CCreateLinkHandler: unknown mode %u", mode);
            ReplyError(GENERAL_ERROR);
            return;
    }
    uint32_t err = ERROR_SUCCESS;
    // CreateLink returns nonzero on success and fills err otherwise. Only an access error keeps
    // its own code; every other failure becomes GENERAL_ERROR.
    if (CMisc::CreateLink(target.strPath, anchored.Path(), &err) != 0) {
        ReplyEnd();
        return;
    }
    ReplyError(err == ERROR_ACCESS_DENIED ? ACCESS_DENIED : GENERAL_ERROR);
}

}  // namespace TrovCore
