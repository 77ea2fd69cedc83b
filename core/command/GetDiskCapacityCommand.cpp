// The client side of the disk-capacity query.
#include "core/command/GetDiskCapacityCommand.h"

namespace TrovCore {

bool CGetDiskCapacityCommand::TakeResult(const Packet& in) {
    CPacketReader r(in);
    uint64_t total = 0, free = 0;
    if (!r.ReadU64(total) || !r.ReadU64(free))
        return false;
    m_nTotal = total;
    m_nFree = free;
    return true;
}

}  // namespace TrovCore
