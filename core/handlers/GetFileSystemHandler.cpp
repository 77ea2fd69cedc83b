// File-system name of a path's volume.
#include "core/handlers/GetFileSystemHandler.h"

#include "core/handlers/QueryHelpers.h"
#include "core/protocol/PacketData.h"
#include "core/protocol/SharedRecords.h"
#include "util/misc/Misc.h"

namespace TrovCore {

void CGetFileSystemHandler::OnRequest() {
    std::string wirePath;
    CPacketReader reader(m_inPacket);
    CResolvedPath path;
    TrovUtil::WIN32_FIND_DATAW entry;
    // The path must resolve and exist before the volume is asked, so a missing path is NOT_FOUND,
    // not GENERAL_ERROR.
    if (!reader.ReadString(wirePath, true) || ResolvePath(wirePath, path) != 0 ||
        !LookUpEntry(path.strPath, entry)) {
        ReplyError(NOT_FOUND);
        return;
    }
    std::string name;
    // VolumeOf chooses the volume from the path and the shared drive; a name that cannot be read
    // is GENERAL_ERROR.
    if (!TrovUtil::CMisc::GetFileSystemName(VolumeOf(path.strPath, TROV_DRIVE.Get()), name)) {
        ReplyError(GENERAL_ERROR);
        return;
    }
    CPacketWriter writer;
    writer.WriteString(name, false);
    ReplyEnd(writer.Bytes().data(), static_cast<uint32_t>(writer.Bytes().size()));
}

}  // namespace TrovCore
