// TrovApp::CSendToMembers: delivers the same local files to the receive folders of several
// members, one copy job per member, all started at once. The jobs share one file decision:
// an apply-to-all answer to the file-exists question in one job decides that question in
// the others, and replacing is never offered (what a member already received stays). When a
// member's job has ended, the member is asked whether a delivered target exists; at the
// first that does, it gets one chat notice ("... sent you data"). A member that received
// nothing (unreachable, or every file skipped) gets no notice.
//
// Blocking: Start returns at once; Wait blocks (a worker or a tool, never the GUI thread).
#pragma once

#include <condition_variable>
#include <cstdint>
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

struct SendOutcome {
    SendMember member;
    uint64_t jobId = 0;  // 0: the job could not start
    bool ended = false;
    JobEnd end;
    bool notified = false;
    uint8_t notifyCode = 0;  // the notice's result (0 also when none was sent)
};

class CSendToMembers {
public:
    static constexpr uint32_t kTextNoMember = 10218;
    static constexpr uint32_t kTextNoFile = 10219;
    static constexpr uint32_t kTextNotice = 10172;

    CSendToMembers(CFileOpeMgr& manager, SendSender sender);
    ~CSendToMembers();  // cancels and waits for the jobs it started
    CSendToMembers(const CSendToMembers&) = delete;
    CSendToMembers& operator=(const CSendToMembers&) = delete;

    // Starts one job per member; 0, or the number of the text that says what is missing
    // (no member: 10218, no file: 10219), and then nothing starts. Once only.
    uint32_t Start(std::vector<std::string> files, std::vector<SendMember> members);
    // Waits until every job has ended and its notice is sent, at most limitMs (negative: no
    // limit); true when all are done.
    bool Wait(int64_t limitMs = -1);
    // Cancels every job (their notices are still sent for what was delivered).
    void Cancel();
    std::vector<SendOutcome> Outcomes() const;

private:
    void JobEnded(size_t index, const JobEnd& end);
    // The first delivered target the member confirms, and the notice; the notice's result.
    uint8_t Notify(const SendMember& member, const std::vector<std::string>& delivered, bool& sent);

    CFileOpeMgr& m_mgr;
    SendSender m_sender;
    std::shared_ptr<SharedFileDecision> m_decision;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<SendOutcome> m_outcomes;
    size_t m_nDone = 0;
};

}  // namespace TrovApp
