// TrovCore::CSendChatMsgCommand: delivers one chat message to one member. The member accepts
// it only when "to id" is the id of its user (else 17, WRONG_RECIPIENT) and hands it to its
// program once this command has completed the exchange.
//
// Request: the nine strings in the order of Begin, each UTF-16 with a 16-bit zero.
// Exchange: request -> PACKET_DATA (accepted) -> PACKET_END (client; nothing follows).
#pragma once

#include <string>

#include "core/command/RequestCommand.h"

namespace TrovCore {

class CSendChatMsgCommand : public CRequestCommand {
public:
    CSendChatMsgCommand() : CRequestCommand(CMD_SEND_CHAT_MSG) {}

    using CRequestCommand::Begin;
    // toIDs, toNames and toIPs list all recipients, ";"-separated in the same order; toID is
    // the recipient this command goes to; sendDT is the sending time as decimal text.
    void Begin(const std::string& ip, uint32_t port, const std::string& fromID,
               const std::string& fromName, const std::string& fromIP, const std::string& toIDs,
               const std::string& toNames, const std::string& toIPs, const std::string& sendDT,
               const std::string& chatMsg, const std::string& toID, int32_t blocking,
               int32_t retry);

    const std::string& GetFromID() const { return m_strFromID; }
    const std::string& GetFromName() const { return m_strFromName; }
    const std::string& GetFromIP() const { return m_strFromIP; }
    const std::string& GetToIDs() const { return m_strToIDs; }
    const std::string& GetToNames() const { return m_strToNames; }
    const std::string& GetToIPs() const { return m_strToIPs; }
    const std::string& GetSendDT() const { return m_strSendDT; }
    const std::string& GetChatMsg() const { return m_strChatMsg; }
    const std::string& GetToID() const { return m_strToID; }
    // The name of this command's recipient: the name at the position of the first id equal
    // to toID, when both lists have the same number of parts; else "".
    std::string GetToName() const;

protected:
    void WriteRequest(CPacketWriter& w) override;
    bool DoSubJob2(const Packet& in, Packet& out) override;

private:
    std::string m_strFromID, m_strFromName, m_strFromIP;
    std::string m_strToIDs, m_strToNames, m_strToIPs;
    std::string m_strSendDT, m_strChatMsg, m_strToID;
};

}  // namespace TrovCore
