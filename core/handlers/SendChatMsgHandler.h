// TrovCore::CSendChatMsgHandler: receives one chat message (command 14). The message is
// accepted (an empty PACKET_DATA) only when its "to id" is exactly the id of this PC's user,
// else 17 (WRONG_RECIPIENT). A remote peer must also send as itself: a "from IP" other than
// the connection's own address is refused (1), so no member can post in another's name.
// The accepted record goes to the program's chat sink (SetChatMessageSink) once the sender
// has ended the exchange with its PACKET_END; a record never confirmed goes with the handler.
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
