// Target of a shortcut, relative to the shared drive.
#include "core/handlers/GetLinkInfoHandler.h"

#include "core/handlers/QueryHelpers.h"
#include "core/protocol/PacketData.h"
#include "core/server/PathHelpers.h"
#include "util/misc/Misc.h"

namespace TrovCore {

void CGetLinkInfoHandler::OnRequest() {
    std::string wirePath;
    CPacketReader reader(m_inPacket);
    CResolvedPath path;
    TrovUtil::WIN32_FIND_DATAW entry;
    // A remote peer reaches the drive root only for listings and the volume queries.
    if (!reader.ReadString(wirePath, true) || ResolvePath(wirePath, path) != 0 ||
        path.scope == PathScope::DriveRoot || !LookUpEntry(path.strPath, entry)) {
        ReplyError(NOT_FOUND);
        return;
    }
    std::string target;
    if (!TrovUtil::CMisc::GetLinkInfo(path.strPath, target)) {
        ReplyError(GENERAL_ERROR);
        return;
    }
    const std::string relative = StripDriveRoot(target);
    CResolvedPath reach;
    // The target is answered only where the peer could go itself; the rest looks missing.
    if (relative.empty() || ResolvePath(relative, reach) != 0 || !IsOperandScope(reach)) {
        ReplyError(NOT_FOUND);
        return;
    }
    CPacketWriter writer;
    writer.WriteString(relative, false);
    ReplyEnd(writer.Bytes().data(), static_cast<uint32_t>(writer.Bytes().size()));
}

}  // namespace TrovCore
