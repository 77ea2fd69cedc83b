// Sending local files to several members, with a chat notice to each that received them.
#include "app/send/SendToMembers.h"

#include "app/commands/CommandHelpers.h"
#include "app/commands/CommandWait.h"
#include "app/fileops/FileOpeMgr.h"
#include "app/fileops/FileOpePaths.h"
#include "app/session/SessionObserver.h"
#include "core/command/SendChatMsgCommand.h"
#include "core/protocol/Codes.h"
#include "util/context/ThreadContext.h"
#include "util/log/Logger.h"
#include "util/misc/Misc.h"

namespace TrovApp {

CSendToMembers::CSendToMembers(CFileOpeMgr& manager, SendSender sender)
    : m_mgr(manager),
      m_sender(std::move(sender)),
      m_decision(std::make_shared<SharedFileDecision>()) {}

CSendToMembers::~CSendToMembers() {
    Cancel();
    // Wait blocks until every outcome is done and the end callback has returned. Without it, end
    // hooks that capture this could run after destruction.
    Wait();
}

uint32_t CSendToMembers::Start(std::vector<std::string> files, std::vector<SendMember> members) {
    // Members are checked before files, so a send with neither reports 10218.
    if (const uint32_t missing = Missing(files.size(), members.size()))
        return missing;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // An earlier Start with at least one member has filled m_outcomes, so this call returns 0
        // without starting anything.
        if (!m_outcomes.empty())
            return 0;  // started already
        for (SendMember& m : members) {
            SendOutcome o;
            o.member = std::move(m);
            m_outcomes.push_back(std::move(o));
        }
    }
    const std::string self = m_mgr.Env().loopbackIp.empty() ? "127.0.0.1" : m_mgr.Env().loopbackIp;
    // From here on, m_outcomes is not resized. End hooks refer to their outcome by index i rather
    // than by reference.
    for (size_t i = 0; i < m_outcomes.size(); ++i) {
        SendMember member;
        bool cancelled = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // The member is copied under the lock, because end hooks on other threads write to the
            // outcomes.
            member = m_outcomes[i].member;
            cancelled = m_bCancelled;
        }
        if (cancelled) {
            // Cancelled while the jobs were being started: the rest do not start.
            bool last = false;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_outcomes[i].end.cancelled = true;
                // The jobId stays 0 here, so Result reports Failed.
                last = MarkDone(m_outcomes[i]);
            }
            Finished(last);
            continue;
        }
        CopyRequest request;
        request.sourceIp = self;
        request.sources = files;
        request.destIp = member.ip;
        request.destination = member.receiveFolder;
        request.displayName = member.name;
        request.sharedDecision = m_decision;
        if (member.receiveFolder.empty()) {
            // The member published no receive folder: an empty destination would name the
            // top of its drive, so nothing is sent there.
            TROV_LOG_ERROR("send: %s (%s) has no receive folder; nothing sent", member.name.c_str(),
                           member.ip.c_str());
            bool last = false;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                // No job is made and jobId stays 0, so this member's Result is Failed.
                last = MarkDone(m_outcomes[i]);
            }
            Finished(last);
            continue;
        }
        std::unique_ptr<CFileCopyObj> job;
        {
            TrovUtil::CThreadContextScope scope(m_mgr.Context());
            job = std::make_unique<CFileCopyObj>(m_mgr.Env(), std::move(request));
        }
        // The hook runs when the job ends and records its end and notice through JobEnded.
        job->SetEndHook([this, i](const JobEnd& end) { JobEnded(i, end); });
        TROV_LOG_INFO("send: to %s (%s) into %s", member.name.c_str(), member.ip.c_str(),
                      member.receiveFolder.c_str());
        const uint64_t id = m_mgr.StartJob(std::move(job));
        bool last = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_outcomes[i].jobId = id;
            if (id == 0)
                last = MarkDone(m_outcomes[i]);  // the job never runs: nothing to wait for
            // Cancel only cancels outcomes that already hold a nonzero jobId. A Cancel that ran
            // between StartJob and the store above is caught by reading the flag again here.
            cancelled = m_bCancelled;
        }
        if (cancelled && id != 0)
            m_mgr.CancelJob(id);  // Cancel came before the job had its number
        // Finished is called on every pass, even when this is not the last member, so waiters
        // recheck the count.
        Finished(last);
    }
    return 0;
}

bool CSendToMembers::MarkDone(SendOutcome& outcome) {
    // The ended flag makes a second call for the same outcome a no-op, so m_nDone never exceeds
    // the number of outcomes. For example, with three members the third call raises m_nDone to 3
    // and returns true.
    if (outcome.ended)
        return false;
    outcome.ended = true;
    ++m_nDone;
    if (m_nDone != m_outcomes.size())
        return false;
    m_bCallbackDue = true;  // Wait returns only once the callback has run
    return true;
}

void CSendToMembers::Finished(bool last) {
    // The callback runs without the lock held, so it may call Outcomes.
    if (last && m_ended)
        m_ended();
    // Woken under the lock: a waiter that then destroys this object finds nothing in use.
    std::lock_guard<std::mutex> guard(m_lock);
    if (last)
        m_bCallbackDue = false;
    m_changed.notify_all();
}

void CSendToMembers::JobEnded(size_t index, const JobEnd& end) {
    SendMember member;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        member = m_outcomes[index].member;
    }
    bool sent = false;
    // Notify makes network calls, so it runs without the lock. It comes before MarkDone, so Wait
    // returns only after the notice has been attempted.
    const uint8_t code = Notify(member, end.deliveredTargets, sent);
    bool last = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        SendOutcome& o = m_outcomes[index];
        o.end = end;
        o.notified = sent;
        o.notifyCode = code;
        last = MarkDone(o);
    }
    Finished(last);
}

uint8_t CSendToMembers::Notify(const SendMember& member, const std::vector<std::string>& delivered,
                               bool& sent) {
    sent = false;
    HelperOptions opt;
    opt.port = PortOf(m_mgr.Env(), member.ip);
    bool confirmed = false;
    // Targets are checked in order, and the loop stops at the first one that exists. A check that
    // fails counts as not found.
    for (const std::string& target : delivered) {
        bool exists = false;
        if (RunCheckFileExist(member.ip, target, exists, false, opt) == TrovCore::SUCCESS &&
            exists) {
            confirmed = true;
            break;
        }
    }
    if (!confirmed) {
        TROV_LOG_INFO("send: nothing delivered to %s is there; no notice", member.name.c_str());
        // When the notice is skipped, sent stays false and the code is SUCCESS, so Result gives
        // Delivered or Skipped.
        return TrovCore::SUCCESS;
    }
    TrovUtil::FILETIME local{};
    // The send time is the current local FILETIME, written as a decimal uint64.
    TrovUtil::CMisc::FileTimeToLocalFileTime(TrovUtil::CMisc::GetSystemTimeAsFileTime(), local);
    const std::string sendTime =
        TrovUtil::CMisc::UInt64ToString(TrovUtil::CMisc::FileTimeToUINT64(local));
    const std::string text = MakeUserMessage(0, kTextNotice, m_sender.name).text;
    TrovCore::CSendChatMsgCommand cmd;
    const uint32_t code = RunCommand(
        cmd,
        [&] {
            cmd.Begin(member.ip, opt.port, m_sender.id, m_sender.name, m_sender.ip, member.id,
                      member.name, member.ip, sendTime, text, member.id, 0, 0);
        },
        nullptr);
    sent = code == TrovCore::SUCCESS;
    if (!sent)
        TROV_LOG_ERROR("send: the notice to %s failed with code %u", member.name.c_str(), code);
    // The command's 32-bit code is narrowed to 8 bits for notifyCode.
    return static_cast<uint8_t>(code);
}

bool CSendToMembers::Wait(int64_t limitMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    const auto done = [this] { return m_nDone == m_outcomes.size() && !m_bCallbackDue; };
    if (limitMs < 0) {
        m_changed.wait(lock, done);
        return true;
    }
    // When the limit runs out, wait_for returns the condition's value at that moment.
    return m_changed.wait_for(lock, std::chrono::milliseconds(limitMs), done);
}

void CSendToMembers::Cancel() {
    std::vector<uint64_t> ids;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bCancelled = true;
        for (const SendOutcome& o : m_outcomes) {
            // Only jobs that started and have not ended are cancelled. Members not reached yet see
            // m_bCancelled inside Start.
            if (o.jobId != 0 && !o.ended)
                ids.push_back(o.jobId);
        }
    }
    // CancelJob is called after the lock is released, so an end hook that takes m_lock is not held
    // up by it.
    for (uint64_t id : ids)
        m_mgr.CancelJob(id);
}

SendResult SendOutcome::Result() const {
    // Failure is tested first, then the notice, so a notified member always has a started job that
    // ended well. A good end with no delivered targets is Skipped.
    if (jobId == 0 || end.cancelled || end.result != 0)
        return SendResult::Failed;
    if (notified)
        return SendResult::Notified;
    return end.deliveredTargets.empty() ? SendResult::Skipped : SendResult::Delivered;
}

std::vector<SendOutcome> CSendToMembers::Outcomes() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_outcomes;
}

}  // namespace TrovApp
