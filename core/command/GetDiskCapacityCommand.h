// TrovCore::CGetDiskCapacityCommand: asks a member for the total size and the free space
// (available to the member's program) of the volume behind a path.
#pragma once

#include <cstdint>
#include <string>

#include "core/command/PathQueryCommand.h"

namespace TrovCore {

class CGetDiskCapacityCommand : public CPathQueryCommand {
public:
    CGetDiskCapacityCommand() : CPathQueryCommand(CMD_GET_DISK_CAPACITY) {}

    uint64_t GetTotalSize() const { return m_nTotal; }
    uint64_t GetFreeSize() const { return m_nFree; }

protected:
    bool TakeResult(const Packet& in) override;

private:
    uint64_t m_nTotal = 0;
    uint64_t m_nFree = 0;
};

}  // namespace TrovCore
