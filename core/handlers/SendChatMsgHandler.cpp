// Receiving a chat message: the recipient and sender checks, and the hand-over.
#include "core/handlers/SendChatMsgHandler.h"

#include "core/protocol/PacketData.h"
#include "core/protocol/SharedRecords.h"
#include "core/store/UserManager.h"
#include "util/log/Logger.h"

namespace TrovCore {

CSendChatMsgHandler::CSendChatMsgHandler() {
    m_strName = "CSendChatMsgHandler";
    m_byCmd = CMD_SEND_CHAT_MSG;
}

// The acceptance flag is cleared first, so an earlier request's acceptance cannot reach OnEnd
// after this one fails.
void CSendChatMsgHandler::OnRequest() {
    m_bAccepted = false;
    auto msg = std::make_unique<StRecvChatMsg>();
    std::string toID;
    CPacketReader r(m_inPacket);
    // The fields are read in this wire order, with the recipient's ID last. Any short read refuses
    // the whole message.
    for (std::string* s :
         {&msg->strFromID, &msg->strFromName, &msg->strFromIP, &msg->strToIDs, &msg->strToNames,
          &msg->strToIPs, &msg->strSendDT, &msg->strChatMsg, &toID}) {
        if (!r.ReadString(*s)) {
            TROV_LOG_ERROR("%s", "CSendChatMsgHandler: malformed request");
            ReplyError(GENERAL_ERROR);
            return;
        }
    }
    const std::shared_ptr<const CUser> user = CUserManager::Instance().UserSnapshot();
    const std::string ownID = user ? user->GetID() : std::string();
    // Only messages addressed to the current user's ID are taken; anything else is refused with
    // WRONG_RECIPIENT.
    if (toID != ownID) {
        TROV_LOG_INFO("%s", "CSendChatMsgHandler: message for another user refused");
        ReplyError(WRONG_RECIPIENT);
        return;
    }
    // A remote sender's claimed address must match the connection's address; a local peer is
    // exempt.
    if (!m_bLocalPeer && msg->strFromIP != m_strPeerIP) {
        TROV_LOG_ERROR("CSendChatMsgHandler: sender %s claims to be %s; refused",
                       m_strPeerIP.c_str(), msg->strFromIP.c_str());
        ReplyError(GENERAL_ERROR);
        return;
    }
    // Kept first, accepted after: the acceptance tells the sender the message is safe here.
    if (!StoreChatMessage(*msg)) {
        TROV_LOG_ERROR("CSendChatMsgHandler: message from %s not stored; refused",
                       m_strPeerIP.c_str());
        ReplyError(GENERAL_ERROR);
        return;
    }
    // The message is kept for OnEnd, which hands it on only after the exchange ends.
    m_pMsg = std::move(msg);
    m_bAccepted = true;
    ReplyMore();
}

void CSendChatMsgHandler::OnEnd() {
    // Moving the message out empties m_pMsg, so a repeated OnEnd posts nothing.
    if (m_bAccepted && m_pMsg)
        PostChatMessage(std::move(m_pMsg));
    m_bAccepted = false;
}

}  // namespace TrovCore
