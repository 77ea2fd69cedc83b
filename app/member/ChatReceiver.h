// What becomes of a chat message this PC's server is about to accept: it is turned into a
// history record (sender id and name, receivers' ids and names, text, send time) and appended
// to the day file of the chat store, durably, before the server's accepting reply (the core's
// chat store hook). The headless member has no conversation windows, so storing is all there
// is; the desktop program shows the message as well, without storing it again.
#pragma once

#include <cstddef>
#include <memory>

#include "core/protocol/RecvChatMsg.h"
#include "core/store/ChatMsg.h"

namespace TrovApp {

TrovCore::CChatMsg ChatMsgFromRecord(const TrovCore::StRecvChatMsg& record);

// Appends a message to the chat store, holding the store's lock file ("<folder>/.lock",
// flock) meanwhile: the member and a command-line client of the same home folder both add
// messages, and each store write reads and replaces the whole day file. 1 on success.
int AddChatMsgLocked(const TrovCore::CChatMsg& msg);

// Stores one received record in the chat store (written and synced when it returns 1);
// 1 on success, 0 when it could not be kept.
int StoreReceivedChat(const TrovCore::StRecvChatMsg& record);

// The chat store's own temporary files of interrupted saves: removed under the store's lock
// file, so that no save of this or another process is in progress meanwhile. Returns how many
// were removed.
size_t RemoveStaleChatTempFiles();

}  // namespace TrovApp
