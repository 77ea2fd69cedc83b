// TrovCore::CPathQueryCommand: base of the client commands whose request is one path (plus
// an optional prefix) and whose answer is one final packet: the existence, type, file-system,
// capacity and shortcut queries, and the folder listing. Results are taken over only when
// the final answer is complete, so after a failure the accessors keep their earlier values.
#pragma once

#include <cstdint>
#include <string>

#include "core/command/Command.h"
#include "core/protocol/PacketData.h"

namespace TrovCore {

class CPathQueryCommand : public CCommand {
public:
    using CCommand::Begin;
    // Runs the query for path (a wire path: relative to the member's shared drive, or one
    // of its published absolute paths).
    void Begin(const std::string& ip, uint32_t port, const std::string& path, int32_t blocking,
               int32_t retry);

    const std::string& GetRequestPath() const { return m_strPath; }

protected:
    explicit CPathQueryCommand(uint8_t cmd) : m_byCmdCode(cmd) {}

    // Bytes written before the path (the listing's mode byte).
    virtual void WritePrefix(CPacketWriter&) {}
    // Takes the result out of the server's final packet; false when it is malformed (the
    // command then ends with GENERAL_ERROR).
    virtual bool TakeResult(const Packet& in) = 0;

    bool DoSubJob1(Packet& out) override;
    bool DoSubJob3(const Packet& in, Packet& out) override;

    std::string m_strPath;

private:
    uint8_t m_byCmdCode;
};

// A reply text of at most maxUnits UTF-16 units (a longer one is cut at a whole character).
std::string LimitUtf16Units(const std::string& utf8, size_t maxUnits);

}  // namespace TrovCore
