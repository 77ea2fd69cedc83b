// CFileOpeMgr: the file jobs of one member (one per session). It starts each job on a thread
// of its own (carrying the thread context the manager was made in), keeps the running jobs
// and owns them until their thread ends, and cancels one job, the jobs on this PC's drive or
// all of them. Once CancelAll has run no job starts again; the destructor cancels whatever
// still runs and waits for every job thread (no thread is abandoned).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/fileops/FileCopyObj.h"
#include "app/fileops/FileOpeEnv.h"
#include "app/fileops/FileOpeObj.h"
#include "util/context/ThreadContext.h"

namespace TrovApp {

// The outcome of CopyItems: the job started (0: none), and each refused source with the
// message that says why.
struct CopyRefusal {
    std::string source;  // empty when the whole request was refused
    uint32_t captionId = 0;
    uint32_t textId = 0;
};
struct CopyCheck {
    uint64_t jobId = 0;
    std::vector<CopyRefusal> refused;
};

class CFileOpeMgr {
public:
    // Jobs registered at once at most; StartJob waits for a free place beyond it.
    static constexpr size_t kMaxJobs = 32766;

    explicit CFileOpeMgr(FileOpeEnv env);
    ~CFileOpeMgr();
    CFileOpeMgr(const CFileOpeMgr&) = delete;
    CFileOpeMgr& operator=(const CFileOpeMgr&) = delete;

    // Starts a delete of paths on the member ip; the job id, or 0 when the manager is
    // closing (or no thread could be made).
    uint64_t StartDelete(const std::string& ip, std::vector<std::string> paths,
                         const std::string& displayName = {});
    // Checks a copy or move request and starts it with the sources that pass (CopyItems):
    // within one member a folder is not copied into itself (that source is dropped, text
    // 10006), and nothing is moved into the folder it is already in (the whole request is
    // refused, text 10204). Each refusal is also reported to the observer as a message.
    CopyCheck CopyItems(CopyRequest request);
    // Starts a copy or move as given (no checks); the job id, or 0 as StartJob.
    uint64_t StartCopy(CopyRequest request);
    // Registers the job, reports it started and runs it on a new thread; its id, or 0 when
    // the manager is closing or no thread could be made (the job then never runs).
    uint64_t StartJob(std::unique_ptr<CFileOpeObj> job);

    // Waits until the job has ended, the manager is closing, or limitMs passed (negative:
    // no limit); true when the job is no longer running. For callers that must not go on
    // before a job ends (a worker, never the GUI thread) and for tests.
    bool WaitForJob(uint64_t id, int64_t limitMs = -1);

    // The progress window's Cancel for one job; false when no such job runs.
    bool CancelJob(uint64_t id);
    // Final: no job starts afterwards. Cancels every job and waits until all have ended,
    // at most Timings().fileJobsStopLimitMs; false when some were still running then.
    bool CancelAll();
    // Whether a running job reads or changes this PC's shared drive.
    bool IsLocalDriveBusy() const;
    // Cancels every job on this PC's drive; does not wait.
    void CancelLocalDriveJobs();

    size_t JobCount() const;
    bool IsClosing() const;
    const FileOpeEnv& Env() const { return m_env; }
    // The member context the jobs work in (a job made outside the manager is made in it).
    const TrovUtil::ThreadContext& Context() const { return m_context; }

private:
    struct Entry {
        std::unique_ptr<CFileOpeObj> job;
        std::thread thread;
    };
    void RunJob(Entry* entry);
    // Joins the threads of jobs that have ended (outside the lock).
    void JoinEnded();

    FileOpeEnv m_env;
    TrovUtil::ThreadContext m_context;  // the context the job threads carry
    // Clears stale part files once, when the manager is made; stopped by the destructor.
    std::atomic<bool> m_bSweepStop{false};
    std::thread m_sweep;

    mutable std::mutex m_lock;  // the job list, the id counter, closing, the ended threads
    std::condition_variable m_changed;
    std::list<Entry> m_jobs;
    std::vector<std::thread> m_ended;
    uint64_t m_nNextId = 1;
    bool m_bClosing = false;
};

}  // namespace TrovApp
