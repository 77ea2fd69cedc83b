// TrovApp::CConversation: who a chat conversation is with: the other members (id, name,
// address), ordered by id; this PC's user is never one of them. It holds the one rule that
// routes a received message to its conversation (the sender and every other recipient,
// exactly), and builds the member set of a conversation from a received record and from a
// message of the history. The ";"-separated lists of the chat messages are split and joined
// here too.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/protocol/RecvChatMsg.h"
#include "core/store/ChatMsg.h"
#include "core/store/Member.h"

namespace TrovApp {

struct ChatMember {
    std::string id;
    std::string name;
    std::string ip;
};

// "a;b;c" into its parts; an empty text has none.
std::vector<std::string> SplitChatList(const std::string& text);
// The parts joined with ";" (no ";" after the last).
std::string JoinChatList(const std::vector<std::string>& parts);

class CConversation {
public:
    // Kinds: new and empty, one other member, several.
    enum Kind { kEmpty = 0, kSingle = 1, kGroup = 2 };

    CConversation() = default;
    // The given members, this PC's user (selfId) left out.
    CConversation(const std::vector<ChatMember>& members, const std::string& selfId);

    // The conversation a received message belongs to: its sender and every recipient but
    // this PC's user. Names and addresses come from the record's lists when they have one
    // part per id; a recipient without one is named by its id and has no address.
    static CConversation FromRecord(const TrovCore::StRecvChatMsg& record,
                                    const std::string& selfId);
    // The conversation of a message of the history: its recipients, with this PC's user
    // replaced by the message's sender. Addresses are unknown (empty).
    static CConversation FromStoredMessage(const TrovCore::CChatMsg& msg,
                                           const std::string& selfId);

    // True when a message from fromId to toIds belongs here: the members are exactly the
    // sender and the recipients other than this PC's user. A one-member conversation thus
    // takes the messages its member sends to this PC alone, a group the messages whose
    // recipients are this PC's user and the group's other members.
    bool Matches(const std::string& fromId, const std::vector<std::string>& toIds,
                 const std::string& selfId) const;
    // The same members (by id).
    bool SameMembers(const CConversation& other) const;

    // Adds a member, or renames and readdresses the one with the same id. This PC's user is
    // not added.
    void Add(const ChatMember& member, const std::string& selfId);
    // Takes the address (and name) of every member that the member store knows by id: the
    // store's address is the one discovery found, not one a message claimed.
    void UseKnownMembers(const std::vector<TrovCore::CMember>& known);

    Kind GetKind() const;
    bool Empty() const { return m_members.empty(); }
    size_t Size() const { return m_members.size(); }
    bool Has(const std::string& id) const { return m_members.count(id) != 0; }
    const std::map<std::string, ChatMember>& Members() const { return m_members; }
    std::vector<ChatMember> MemberList() const;
    std::vector<std::string> Ids() const;

private:
    std::map<std::string, ChatMember> m_members;
};

}  // namespace TrovApp
