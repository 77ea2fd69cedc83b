// Sending a built request, and the default reactions of the one-answer commands.
#include "core/command/RequestCommand.h"

#include <cstring>

#include "util/log/Logger.h"

namespace TrovCore {

bool CRequestCommand::DoSubJob1(Packet& out) {
    CPacketWriter w;
    WriteRequest(w);
    return SetRequest(m_byCmdCode, w, out);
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
