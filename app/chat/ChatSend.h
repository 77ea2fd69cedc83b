// TrovApp::CChatSend: sends one chat message of this PC's user to every member of a
// conversation: one peer command per member, all in flight at once on their own threads,
// each naming that member as its one recipient and carrying this PC's address on the group
// network as the sender's. When every command has ended, the members that did not take the
// message are known; Redo sends it again to those only. Only when every member has received
// it is the message kept in the chat store: a message some member lacks is never recorded.
//
// Start and Redo return at once; the end of each round comes through the callback, on a
// command's thread (never on the caller's), and a round that was cancelled ends silently.
// The callback must not destroy the CChatSend; the destructor cancels and waits for the
// commands.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/chat/Conversation.h"
#include "core/store/ChatMsg.h"

namespace TrovCore {
class CSendChatMsgCommand;
}

namespace TrovApp {

class CSession;

// True when a typed message holds nothing but white space (it is not sent).
bool IsBlankChatText(const std::string& text);

// The end of one round.
struct ChatSendResult {
    std::vector<ChatMember> failed;  // the members that did not take the message
    std::vector<uint8_t> codes;      // their command results, in the same order
    bool stored = false;             // kept in the chat store (only when none failed)
    bool Delivered() const { return failed.empty(); }
};

class CChatSend {
public:
    using Done = std::function<void(const ChatSendResult&)>;

    // The message of this PC's user (read from the session's user store) to the members,
    // sent now: the send time is taken here.
    CChatSend(CSession& session, std::vector<ChatMember> members, std::string text);
    ~CChatSend();
    CChatSend(const CChatSend&) = delete;
    CChatSend& operator=(const CChatSend&) = delete;

    // Sends to every member. False (and nothing is sent) when there is no member, the text
    // is blank, or it was started already.
    bool Start(Done done);
    // Sends again to the members that failed in the last round. False when no round has
    // ended with failures, or one is still running.
    bool Redo(Done done);
    // Ends the commands under way; their round ends without a callback.
    void Cancel();

    bool Running() const;
    // The message as it is stored: from, to (all members, ";"-separated), text, send time.
    const TrovCore::CChatMsg& Message() const { return m_msg; }
    const std::vector<ChatMember>& Members() const { return m_members; }

private:
    struct Slot;
    void BeginRound(const std::vector<size_t>& indexes, Done done);
    void CommandEnded(size_t index, uint8_t result);

    CSession& m_session;
    std::vector<ChatMember> m_members;
    TrovCore::CChatMsg m_msg;
    std::string m_strFromIp;
    std::string m_strToIps;
    uint32_t m_nPort = 0;

    mutable std::mutex m_lock;
    std::vector<std::unique_ptr<Slot>> m_slots;  // one per member
    size_t m_nPending = 0;
    bool m_bStarted = false;
    bool m_bCancelled = false;
    Done m_done;
};

}  // namespace TrovApp
