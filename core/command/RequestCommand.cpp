// Sending a built request, and the default reactions of the one-answer commands.
#include "core/command/RequestCommand.h"

#include <cstring>

#include "util/log/Logger.h"

namespace TrovCore {

bool CRequestCommand::DoSubJob1(Packet& out) {
    CPacketWriter w;
    WriteRequest(w);
    const std::vector<uint8_t>& bytes = w.Bytes();
    if (bytes.size() > MAX_CHUNK) {
        TROV_LOG_ERROR("request of command %u too long for one packet (%zu bytes)", m_byCmdCode,
                       bytes.size());
        m_byLastError = GENERAL_ERROR;
        return false;
    }
    uint8_t* data = AllocData(static_cast<uint32_t>(bytes.size()));
    if (data == nullptr)
        return false;
    if (!bytes.empty())
        std::memcpy(data, bytes.data(), bytes.size());
    out.cmd = m_byCmdCode;
    out.type = PACKET_REQUEST;
    out.len = static_cast<uint32_t>(bytes.size());
    out.data = data;
    return true;
}

bool CRequestCommand::DoSubJob2(const Packet& in, Packet&) {
    TROV_LOG_ERROR("command %u: unexpected PACKET_DATA (%u bytes)", m_byCmdCode, in.len);
    m_byLastError = GENERAL_ERROR;
    return false;
}

bool CRequestCommand::DoSubJob3(const Packet&, Packet& out) {
    return GenericEnd(out);
}

}  // namespace TrovCore
