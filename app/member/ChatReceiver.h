// What becomes of a chat message this PC's server accepted: it is turned into a history
// record (sender id and name, receivers' ids and names, text, send time) and appended to the
// day file of the chat store. The headless member has no conversation windows, so storing is
// all there is; the desktop program shows the message as well.
#pragma once

#include <memory>

#include "core/protocol/RecvChatMsg.h"
#include "core/store/ChatMsg.h"

namespace TrovApp {

TrovCore::CChatMsg ChatMsgFromRecord(const TrovCore::StRecvChatMsg& record);

// Appends a message to the chat store, holding the store's lock file ("<folder>/.lock",
// flock) meanwhile: the member and a command-line client of the same home folder both add
// messages, and each store write reads and replaces the whole day file. 1 on success.
int AddChatMsgLocked(const TrovCore::CChatMsg& msg);

// Stores one received record in the chat store; 1 on success.
int StoreReceivedChat(std::unique_ptr<TrovCore::StRecvChatMsg> record);

}  // namespace TrovApp
