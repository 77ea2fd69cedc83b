// TrovCore::CCreateLinkCommand: creates a ".lnk" shortcut on a member that points at an
// existing target on the same member.
//
// Request: target path, link file path, mode (u32 after the second terminator):
//   1 make the link name unique ("name (2).lnk"), 2 replace an existing link file,
//   3 refuse an existing link file (5). Any other mode is refused (1).
// Answer: an empty PACKET_END, or an error: 3 target missing, 4 access denied, 18 too long.
#pragma once

#include <cstdint>
#include <string>

#include "core/command/RequestCommand.h"

namespace TrovCore {

class CCreateLinkCommand : public CRequestCommand {
public:
    enum : uint32_t { MODE_UNIQUE = 1, MODE_REPLACE = 2, MODE_FAIL_IF_EXISTS = 3 };

    CCreateLinkCommand() : CRequestCommand(CMD_CREATE_LINK) {}

    using CRequestCommand::Begin;
    void Begin(const std::string& ip, uint32_t port, const std::string& target,
               const std::string& linkPath, uint32_t mode, int32_t blocking, int32_t retry);

protected:
    void WriteRequest(CPacketWriter& w) override;

private:
    std::string m_strTarget;
    std::string m_strLinkPath;
    uint32_t m_nMode = MODE_FAIL_IF_EXISTS;
};

}  // namespace TrovCore
