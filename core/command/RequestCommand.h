// TrovCore::CRequestCommand: base of the client commands that send one request built from
// a few fields and expect one final answer: create, delete, rename, link, search, chat and
// the mode-change time. It sends the request bytes, refuses an unexpected PACKET_DATA (the
// command ends with GENERAL_ERROR instead of answering something the server cannot use) and
// answers the server's PACKET_END with the generic end. Subclasses override the reaction
// they need.
#pragma once

#include <cstdint>

#include "core/command/Command.h"
#include "core/protocol/PacketData.h"

namespace TrovCore {

class CRequestCommand : public CCommand {
public:
    using CCommand::Begin;

protected:
    explicit CRequestCommand(uint8_t cmd) : m_byCmdCode(cmd) {}

    // Writes the request data (everything after the header).
    virtual void WriteRequest(CPacketWriter& w) = 0;

    bool DoSubJob1(Packet& out) override;
    bool DoSubJob2(const Packet& in, Packet& out) override;
    bool DoSubJob3(const Packet& in, Packet& out) override;

    uint8_t CmdCode() const { return m_byCmdCode; }

private:
    uint8_t m_byCmdCode;
};

}  // namespace TrovCore
