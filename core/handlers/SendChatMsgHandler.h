// TrovCore::CSendChatMsgHandler: receives one chat message (command 14). The message is
// accepted (an empty PACKET_DATA) only when its "to id" is exactly the id of this PC's user,
// else 17 (WRONG_RECIPIENT). A remote peer must also send as itself: a "from IP" other than
// the connection's own address is refused (1), so no member can post in another's name.
// A message that passes both checks is stored through the program's chat store hook
// (SetChatMessageStore) before it is accepted; a failed store refuses it (1), so the sender
// knows it was not kept. The stored record then goes to the program's chat sink
// (SetChatMessageSink) once the sender has ended the exchange with its PACKET_END; without
// that PACKET_END it stays stored but is not shown.
#pragma once

#include <memory>

#include "core/protocol/RecvChatMsg.h"
#include "core/server/CommandHandler.h"

namespace TrovCore {

class CSendChatMsgHandler : public CCommandHandler {
public:
    CSendChatMsgHandler();

protected:
    void OnRequest() override;
    void OnEnd() override;

private:
    std::unique_ptr<StRecvChatMsg> m_pMsg;
    bool m_bAccepted = false;
};

}  // namespace TrovCore
