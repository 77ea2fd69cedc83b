// The client side of the member-information query.
#include "core/command/GetMemberInfoCommand.h"

#include "core/protocol/PacketData.h"
#include "util/log/Logger.h"

namespace TrovCore {

// The request is the command code alone, with no body, so data stays null and the length is zero.
bool CGetMemberInfoCommand::DoSubJob1(Packet& out) {
    out.cmd = CMD_GET_MEMBER_INFO;
    out.type = PACKET_REQUEST;
    out.len = 0;
    out.data = nullptr;
    return true;
}

// The whole reply is the member text; when ReadRestAsString fails, m_strInfo keeps its earlier
// value and the job fails with GENERAL_ERROR.
bool CGetMemberInfoCommand::DoSubJob3(const Packet& in, Packet& out) {
    std::string text;
    CPacketReader r(in);
    if (!r.ReadRestAsString(text)) {
        TROV_LOG_ERROR("%s", "member text is not valid UTF-16");
        m_byLastError = GENERAL_ERROR;
        return false;
    }
    m_strInfo = std::move(text);
    return GenericEnd(out);
}

}  // namespace TrovCore
