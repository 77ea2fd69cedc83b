// Sending one chat message to the members of a conversation.
#include "app/chat/ChatSend.h"

#include <cctype>

#include "app/member/ChatReceiver.h"
#include "app/session/Session.h"
#include "core/command/SendChatMsgCommand.h"
#include "core/store/UserManager.h"
#include "util/log/Logger.h"
#include "util/misc/Misc.h"

namespace TrovApp {

namespace {

// How long a cancelled command is given to end, per round of EndJob.
constexpr uint32_t kEndJobMs = 5000;

}  // namespace

// One slot per member, at the same index as m_members. begun tells a later round to call Redo
// instead of Begin; result is reset at each round and holds the command's end code.
struct CChatSend::Slot {
    TrovCore::CSendChatMsgCommand cmd;
    bool begun = false;
    uint8_t result = 0;
};

bool IsBlankChatText(const std::string& text) {
    // ASCII white space, and the no-break (U+00A0) and ideographic (U+3000) spaces.
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isspace(c)) {
            ++i;
        } else if (text.compare(i, 2, "\xC2\xA0") == 0) {
            i += 2;
        } else if (text.compare(i, 3, "\xE3\x80\x80") == 0) {
            i += 3;
        } else {
            return false;
        }
    }
    return true;
}

CChatSend::CChatSend(CSession& session, std::vector<ChatMember> members, std::string text)
    : m_session(session), m_members(std::move(members)) {
    const TrovCore::CUser user =
        session.Run([] { return TrovCore::CUserManager::Instance().GetUser(); });
    TrovUtil::FILETIME local{};
    TrovUtil::CMisc::FileTimeToLocalFileTime(TrovUtil::CMisc::GetSystemTimeAsFileTime(), local);
    std::vector<std::string> ids, names, ips;
    for (const ChatMember& m : m_members) {
        ids.push_back(m.id);
        names.push_back(m.name);
        ips.push_back(m.ip);
    }
    m_msg.m_strFromID = user.GetID();
    m_msg.m_strFromName = user.GetName();
    // Every member's command carries the whole joined recipient list of the conversation, not only
    // its own address.
    m_msg.m_strToID = JoinChatList(ids);
    m_msg.m_strToName = JoinChatList(names);
    m_msg.m_strText = std::move(text);
    m_msg.m_strDateTime = TrovUtil::CMisc::UInt64ToString(TrovUtil::CMisc::FileTimeToUINT64(local));
    m_strToIps = JoinChatList(ips);
    m_strFromIp = session.Global().strLocalIP.Value();
    m_nPort = session.Settings().port;
    for (size_t i = 0; i < m_members.size(); ++i)
        m_slots.push_back(std::make_unique<Slot>());
}

CChatSend::~CChatSend() {
    // Cancel comes first so that ends arriving from here are counted as not delivered and report
    // nothing; each command then gets up to kEndJobMs to end.
    Cancel();
    for (auto& slot : m_slots)
        slot->cmd.EndJob(kEndJobMs);
    m_slots.clear();  // each command waits for its thread
}

bool CChatSend::Start(Done done) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Refused when already started, when there are no members, or when the text is blank. The
        // flag is set under the lock, so of two concurrent calls only one begins.
        if (m_bStarted || m_members.empty() || IsBlankChatText(m_msg.m_strText))
            return false;
        m_bStarted = true;
    }
    std::vector<size_t> all;
    for (size_t i = 0; i < m_members.size(); ++i)
        all.push_back(i);
    TROV_LOG_INFO("chat: sending a message to %zu member(s)", m_members.size());
    BeginRound(all, std::move(done));
    return true;
}

bool CChatSend::Redo(Done done) {
    std::vector<size_t> failed;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Allowed only after a round has ended and only if it was not cancelled; a nonzero pending
        // count means a round is still running.
        if (!m_bStarted || m_nPending != 0 || m_bCancelled)
            return false;
        for (size_t i = 0; i < m_slots.size(); ++i) {
            if (m_slots[i]->result != TrovCore::SUCCESS)
                failed.push_back(i);
        }
    }
    if (failed.empty())
        return false;
    TROV_LOG_INFO("chat: sending the message again to %zu member(s)", failed.size());
    BeginRound(failed, std::move(done));
    return true;
}

void CChatSend::BeginRound(const std::vector<size_t>& indexes, Done done) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_done = std::move(done);
        // The pending count and the results are reset before any command starts, so an end
        // arriving while the loop runs counts against this round.
        m_nPending = indexes.size();
        for (size_t i : indexes)
            m_slots[i]->result = 0;
    }
    // The commands start in the session's context: they leave from this PC's address on the
    // group network and their end (and the store) works on the session's stores.
    m_session.Run([&] {
        for (size_t i : indexes) {
            Slot& slot = *m_slots[i];
            const ChatMember& m = m_members[i];
            if (slot.begun) {
                slot.cmd.Redo();
                continue;
            }
            slot.begun = true;
            // The end observer is set only once, at the first Begin; Redo keeps using it.
            slot.cmd.SetEndObserver([this, i](uint8_t result) { CommandEnded(i, result); });
            slot.cmd.Begin(m.ip, m_nPort, m_msg.m_strFromID, m_msg.m_strFromName, m_strFromIp,
                           m_msg.m_strToID, m_msg.m_strToName, m_strToIps, m_msg.m_strDateTime,
                           m_msg.m_strText, m.id, 0, 0);
        }
        return 0;
    });
}

void CChatSend::CommandEnded(size_t index, uint8_t result) {
    ChatSendResult outcome;
    Done done;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        Slot& slot = *m_slots[index];
        // A cancelled command also ends with 0; it did not deliver.
        slot.result = m_bCancelled && result == TrovCore::SUCCESS
                          ? static_cast<uint8_t>(TrovCore::COMMUNICATION_ERROR)
                          : result;
        if (slot.result != TrovCore::SUCCESS) {
            TROV_LOG_ERROR("chat: not delivered to %s (%s), code %u", m_members[index].name.c_str(),
                           m_members[index].ip.c_str(), static_cast<unsigned>(slot.result));
        }
        // An end arriving when nothing is pending is ignored. Only the last end of a round goes
        // on, and after Cancel nothing is reported.
        if (m_nPending == 0 || --m_nPending != 0 || m_bCancelled)
            return;
        for (size_t i = 0; i < m_slots.size(); ++i) {
            if (m_slots[i]->result != TrovCore::SUCCESS) {
                outcome.failed.push_back(m_members[i]);
                outcome.codes.push_back(m_slots[i]->result);
            }
        }
        // done is copied under the lock and called after the lock is released, so the callback may
        // call Redo or Running, which take the lock again.
        done = m_done;
    }
    if (outcome.Delivered()) {
        // This thread carries the session's context (the command's job thread).
        outcome.stored = AddChatMsgLocked(m_msg) == 1;
        if (!outcome.stored)
            TROV_LOG_ERROR("chat: a delivered message could not be kept in the history");
    }
    if (done)
        done(outcome);
}

void CChatSend::Cancel() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bCancelled = true;
    }
    // The commands are cancelled outside the lock, because their ends call CommandEnded, which
    // takes it.
    for (auto& slot : m_slots)
        slot->cmd.Cancel();
}

bool CChatSend::Running() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nPending != 0;
}

}  // namespace TrovApp
