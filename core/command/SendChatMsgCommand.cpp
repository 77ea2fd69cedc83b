// The client side of delivering a chat message.
#include "core/command/SendChatMsgCommand.h"

#include <vector>

#include "util/misc/Misc.h"

namespace TrovCore {

// All nine fields are stored before the base Begin, because WriteRequest sends them.
void CSendChatMsgCommand::Begin(const std::string& ip, uint32_t port, const std::string& fromID,
                                const std::string& fromName, const std::string& fromIP,
                                const std::string& toIDs, const std::string& toNames,
                                const std::string& toIPs, const std::string& sendDT,
                                const std::string& chatMsg, const std::string& toID,
                                int32_t blocking, int32_t retry) {
    m_strFromID = fromID;
    m_strFromName = fromName;
    m_strFromIP = fromIP;
    m_strToIDs = toIDs;
    m_strToNames = toNames;
    m_strToIPs = toIPs;
    m_strSendDT = sendDT;
    m_strChatMsg = chatMsg;
    m_strToID = toID;
    CRequestCommand::Begin(ip, port, blocking, retry);
}

// Example: toIDs "a;b", toNames "Ann;Bob" and toID "b" give "Bob". With toNames "Ann" the part
// counts differ (2 against 1), so the result is "". Duplicate ids resolve to the first match.
std::string CSendChatMsgCommand::GetToName() const {
    const std::vector<std::string> ids = TrovUtil::CMisc::SplitString(m_strToIDs, ';');
    const std::vector<std::string> names = TrovUtil::CMisc::SplitString(m_strToNames, ';');
    if (ids.size() != names.size())
        return std::string();
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == m_strToID)
            return names[i];
    return std::string();
}

void CSendChatMsgCommand::WriteRequest(CPacketWriter& w) {
    // The order of this list is the order on the wire. Moving an entry changes which field the
    // member reads each string into.
    for (const std::string* s :
         {&m_strFromID, &m_strFromName, &m_strFromIP, &m_strToIDs, &m_strToNames, &m_strToIPs,
          &m_strSendDT, &m_strChatMsg, &m_strToID})
        w.WriteString(*s, true);
}

// This overrides the base, which treats PACKET_DATA as an error. Here it is the member's
// acceptance and is answered with the generic end.
bool CSendChatMsgCommand::DoSubJob2(const Packet&, Packet& out) {
    return GenericEnd(out);  // accepted: the member shows it once we end the exchange
}

}  // namespace TrovCore
