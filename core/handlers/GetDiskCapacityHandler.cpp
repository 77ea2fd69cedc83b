// Size and free space of a path's volume.
#include "core/handlers/GetDiskCapacityHandler.h"

#include "core/handlers/QueryHelpers.h"
#include "core/protocol/PacketData.h"
#include "core/protocol/SharedRecords.h"
#include "util/misc/Misc.h"

namespace TrovCore {

void CGetDiskCapacityHandler::OnRequest() {
    std::string wirePath;
    CPacketReader reader(m_inPacket);
    CResolvedPath path;
    TrovUtil::WIN32_FIND_DATAW entry;
    // A malformed request, a path out of reach and a missing entry all give NOT_FOUND, so the peer
    // cannot tell them apart.
    if (!reader.ReadString(wirePath, true) || ResolvePath(wirePath, path) != 0 ||
        !LookUpEntry(path.strPath, entry)) {
        ReplyError(NOT_FOUND);
        return;
    }
    uint64_t freeForCaller = 0, total = 0, totalFree = 0;
    // VolumeOf picks the path to measure, given the shared drive from TROV_DRIVE; a zero result
    // from GetDiskFreeSpaceW means failure.
    if (!TrovUtil::CMisc::GetDiskFreeSpaceW(VolumeOf(path.strPath, TROV_DRIVE.Get()), freeForCaller,
                                            total, totalFree)) {
        ReplyError(GENERAL_ERROR);
        return;
    }
    CPacketWriter writer;
    // The total goes first, then the space free to the caller; totalFree is read but not sent.
    writer.WriteU64(total);
    writer.WriteU64(freeForCaller);
    ReplyEnd(writer.Bytes().data(), static_cast<uint32_t>(writer.Bytes().size()));
}

}  // namespace TrovCore
