// The member set of a chat conversation and the rule that routes a message to it.
#include "app/chat/Conversation.h"

#include <set>

namespace TrovApp {

// Splits at every ";" and keeps the empty parts: "a;;b" gives "a", "", "b", and "a;" gives "a",
// "". Only an empty text gives no part, so "" and ";" differ: no parts against two empty ones.
std::vector<std::string> SplitChatList(const std::string& text) {
    std::vector<std::string> parts;
    if (text.empty())
        return parts;
    size_t start = 0;
    for (;;) {
        const size_t cut = text.find(';', start);
        // When no ";" is left, npos as the length takes the rest of the text. For "x;y" the first
        // pass pushes "x" and moves start to 2; the second pass pushes "y" and returns.
        parts.push_back(text.substr(start, cut == std::string::npos ? cut : cut - start));
        if (cut == std::string::npos)
            return parts;
        start = cut + 1;
    }
}

// Empty parts keep their separators, so {"a", "", "b"} gives "a;;b". A list holding one empty part
// joins to "", and that splits back to no part at all.
std::string JoinChatList(const std::vector<std::string>& parts) {
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i)
        joined += (i == 0 ? "" : ";") + parts[i];
    return joined;
}

CConversation::CConversation(const std::vector<ChatMember>& members, const std::string& selfId) {
    for (const ChatMember& m : members)
        Add(m, selfId);
}

CConversation CConversation::FromRecord(const TrovCore::StRecvChatMsg& record,
                                        const std::string& selfId) {
    const std::vector<std::string> ids = SplitChatList(record.strToIDs);
    const std::vector<std::string> names = SplitChatList(record.strToNames);
    const std::vector<std::string> ips = SplitChatList(record.strToIPs);
    CConversation c;
    c.Add({record.strFromID, record.strFromName, record.strFromIP}, selfId);
    // Recipient ids that are empty or equal to the sender are skipped, because the sender is
    // already in. Add drops this PC's user.
    for (size_t i = 0; i < ids.size(); ++i) {
        if (ids[i].empty() || ids[i] == record.strFromID)
            continue;
        ChatMember m;
        m.id = ids[i];
        // Names and addresses are taken by position only when their list has exactly one part per
        // id. If a single part is missing, the whole list goes unused.
        m.name = names.size() == ids.size() ? names[i] : ids[i];
        m.ip = ips.size() == ids.size() ? ips[i] : std::string();
        c.Add(m, selfId);
    }
    if (c.Empty()) {
        // A message from this PC's own user (another program of this PC): it still needs a
        // window, which then shows the conversation with that user.
        c.m_members[record.strFromID] = {record.strFromID, record.strFromName, record.strFromIP};
    }
    return c;
}

CConversation CConversation::FromStoredMessage(const TrovCore::CChatMsg& msg,
                                               const std::string& selfId) {
    const std::vector<std::string> ids = SplitChatList(msg.m_strToID);
    const std::vector<std::string> names = SplitChatList(msg.m_strToName);
    CConversation c;
    for (size_t i = 0; i < ids.size(); ++i) {
        ChatMember m;
        // A recipient equal to this PC's user stands for the sender. A received message therefore
        // maps to its sender, and a sent one to its recipients. When the sender is this PC's user
        // too, Add drops it.
        if (ids[i] == selfId) {
            m.id = msg.m_strFromID;
            m.name = msg.m_strFromName;
        } else {
            m.id = ids[i];
            m.name = names.size() == ids.size() ? names[i] : ids[i];
        }
        if (!m.id.empty())
            c.Add(m, selfId);
    }
    return c;
}

bool CConversation::Matches(const std::string& fromId, const std::vector<std::string>& toIds,
                            const std::string& selfId) const {
    // The set removes repeated ids. With the size check and the per-id test below, it makes the
    // match exact: every expected id is a member and no member is extra.
    std::set<std::string> expected;
    if (fromId != selfId)
        expected.insert(fromId);
    for (const std::string& id : toIds) {
        if (!id.empty() && id != selfId)
            expected.insert(id);
    }
    if (expected.empty())
        expected.insert(fromId);  // as FromRecord builds it
    if (expected.size() != m_members.size())
        return false;
    for (const std::string& id : expected) {
        if (!Has(id))
            return false;
    }
    return true;
}

bool CConversation::SameMembers(const CConversation& other) const {
    if (other.m_members.size() != m_members.size())
        return false;
    for (const auto& [id, member] : m_members) {
        if (!other.Has(id))
            return false;
    }
    return true;
}

void CConversation::Add(const ChatMember& member, const std::string& selfId) {
    if (member.id.empty() || member.id == selfId)
        return;
    m_members[member.id] = member;
}

// Only members already present are changed. An empty name or address in the store leaves the
// member's own value in place.
void CConversation::UseKnownMembers(const std::vector<TrovCore::CMember>& known) {
    for (const TrovCore::CMember& k : known) {
        auto it = m_members.find(k.GetID());
        if (it == m_members.end())
            continue;
        if (!k.GetIP().empty())
            it->second.ip = k.GetIP();
        if (!k.GetName().empty())
            it->second.name = k.GetName();
    }
}

CConversation::Kind CConversation::GetKind() const {
    return m_members.empty() ? kEmpty : m_members.size() == 1 ? kSingle : kGroup;
}

// The map keeps the members ordered by id, so this list and Ids both come out in id order.
std::vector<ChatMember> CConversation::MemberList() const {
    std::vector<ChatMember> list;
    for (const auto& [id, member] : m_members)
        list.push_back(member);
    return list;
}

std::vector<std::string> CConversation::Ids() const {
    std::vector<std::string> ids;
    for (const auto& [id, member] : m_members)
        ids.push_back(id);
    return ids;
}

}  // namespace TrovApp
