// TrovApp::CSendToMembers: delivers the same local files to the receive folders of several
// members, one copy job per member, all started at once. The jobs share one file decision:
// an apply-to-all answer to the file-exists question in one job decides that question in
// the others, and replacing is never offered (what a member already received stays). When a
// member's job has ended, the member is asked whether a delivered target exists; at the
// first that does, it gets one chat notice ("... sent you data"). A member that received
// nothing (unreachable, or every file skipped) gets no notice.
//
// Blocking: Start returns at once; Wait blocks (a worker or a tool, never the GUI thread).
// A caller that must not wait gives an end callback instead: it is called once, when every
// job and notice has ended, on the thread that ended last.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/fileops/FileCopyObj.h"
#include "app/session/JobEvents.h"

namespace TrovApp {

class CFileOpeMgr;

// A chosen member, as its member record gives it.
struct SendMember {
    std::string id;
    std::string name;
    std::string ip;
    std::string receiveFolder;  // its "data_recv_path"
};

// This PC's user and address, the sender of the notices.
struct SendSender {
    std::string id;
    std::string name;
    std::string ip;
};

// What became of one member, as a summary tells it.
enum class SendResult {
    Notified,   // the files arrived and the member was told
    Delivered,  // the files arrived, but the notice did not
    Skipped,    // the job ended well, but every file was left out by the user's answer
    Failed,     // the job could not start, failed or was cancelled
};

struct SendOutcome {
    SendMember member;
    uint64_t jobId = 0;  // 0: the job could not start
    bool ended = false;
    JobEnd end;
    bool notified = false;
    uint8_t notifyCode = 0;  // the notice's result (0 also when none was sent)

    SendResult Result() const;
};

class CSendToMembers {
public:
    static constexpr uint32_t kTextNoMember = 10218;
    static constexpr uint32_t kTextNoFile = 10219;
    static constexpr uint32_t kTextNotice = 10172;

    // What a send lacks: 0, or the text that says so (no member: 10218, else no file: 10219).
    static uint32_t Missing(size_t files, size_t members) {
        return members == 0 ? kTextNoMember : files == 0 ? kTextNoFile : 0;
    }

    CSendToMembers(CFileOpeMgr& manager, SendSender sender);
    ~CSendToMembers();  // cancels and waits for the jobs it started
    CSendToMembers(const CSendToMembers&) = delete;
    CSendToMembers& operator=(const CSendToMembers&) = delete;

    // The sender of the notices, when not known at construction (set before Start).
    void SetSender(SendSender sender) { m_sender = std::move(sender); }
    // Called once when everything has ended (set before Start; may run before Start returns).
    void SetEndCallback(std::function<void()> ended) { m_ended = std::move(ended); }

    // Starts one job per member; 0, or the number of the text that says what is missing
    // (no member: 10218, no file: 10219), and then nothing starts. Once only. A member
    // without a receive folder gets no job (its outcome is a failure).
    uint32_t Start(std::vector<std::string> files, std::vector<SendMember> members);
    // Waits until every job has ended and its notice is sent, at most limitMs (negative: no
    // limit); true when all are done.
    bool Wait(int64_t limitMs = -1);
    // Cancels every job (their notices are still sent for what was delivered); jobs not
    // started yet do not start.
    void Cancel();
    std::vector<SendOutcome> Outcomes() const;

private:
    void JobEnded(size_t index, const JobEnd& end);
    // Counts one more member as done (lock held); true when it was the last.
    bool MarkDone(SendOutcome& outcome);
    // Calls the end callback when last, then wakes the waiters.
    void Finished(bool last);
    // The first delivered target the member confirms, and the notice; the notice's result.
    uint8_t Notify(const SendMember& member, const std::vector<std::string>& delivered, bool& sent);

    CFileOpeMgr& m_mgr;
    SendSender m_sender;
    std::shared_ptr<SharedFileDecision> m_decision;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<SendOutcome> m_outcomes;
    size_t m_nDone = 0;
    std::function<void()> m_ended;
    bool m_bCancelled = false;
    bool m_bCallbackDue = false;  // the last member is done; the callback has not returned
};

}  // namespace TrovApp
