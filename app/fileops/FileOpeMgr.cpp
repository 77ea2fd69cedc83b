// The file-operation manager: starting, tracking, cancelling and ending the file jobs.
#include "app/fileops/FileOpeMgr.h"

#include <chrono>
#include <set>
#include <system_error>

#include "app/fileops/FileDelObj.h"
#include "app/fileops/FileOpePaths.h"
#include "app/fileops/PartFiles.h"
#include "app/fileops/ResumeRecords.h"
#include "app/session/SessionObserver.h"
#include "util/config/Timing.h"
#include "util/log/Logger.h"

namespace TrovApp {

namespace {
constexpr int64_t kResumeRecordsKeptSeconds = 7 * 24 * 3600;
}  // namespace

CFileOpeMgr::CFileOpeMgr(FileOpeEnv env)
    : m_env(std::move(env)), m_context(TrovUtil::CurrentThreadContext()) {
    if (m_env.partJournal.empty() && m_env.partSweepFolders.empty() && m_env.resumeRecords.empty())
        return;
    // Part files that a killed copy left: this PC's own from the journal, then those of the
    // member's folders (a part file of a copy still running here is kept).
    m_sweep = TrovUtil::StartThread([this] {
        std::set<std::string> live;
        size_t removed = 0;
        if (!m_env.keepLocalParts)
            removed += PruneLocalParts(m_env.partJournal, m_env.startedAt, &live);
        // A copy is continued within days, if at all.
        TrimResumeRecords(m_env.resumeRecords, kResumeRecordsKeptSeconds);
        for (const std::string& folder : m_env.partSweepFolders)
            removed += RemoveStalePartFiles(folder, m_env.startedAt, live,
                                            [this] { return m_bSweepStop.load(); });
        if (removed != 0)
            TROV_LOG_INFO("file jobs: %zu stale part files removed", removed);
    });
}

CFileOpeMgr::~CFileOpeMgr() {
    m_bSweepStop = true;
    if (m_sweep.joinable())
        m_sweep.join();
    CancelAll();
    {
        // A job still running after the time limit is waited for: its thread uses this object.
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_jobs.empty())
            TROV_LOG_ERROR("file jobs: %zu still running; waiting for them", m_jobs.size());
        m_changed.wait(lock, [this] { return m_jobs.empty(); });
    }
    JoinEnded();
}

uint64_t CFileOpeMgr::StartDelete(const std::string& ip, std::vector<std::string> paths,
                                  const std::string& displayName) {
    TrovUtil::CThreadContextScope scope(m_context);  // paths resolve on this member's drive
    auto job = std::make_unique<CFileDelObj>(m_env, ip, std::move(paths));
    job->SetDisplayName(displayName);
    return StartJob(std::move(job));
}

uint64_t CFileOpeMgr::StartCopy(CopyRequest request) {
    TrovUtil::CThreadContextScope scope(m_context);  // paths resolve on this member's drive
    return StartJob(std::make_unique<CFileCopyObj>(m_env, std::move(request)));
}

namespace {
constexpr uint32_t kTextIntoItself = 10006;
constexpr uint32_t kCaptionCopyIntoItself = 10112;
constexpr uint32_t kCaptionMoveIntoItself = 10115;
constexpr uint32_t kTextMoveIntoSameFolder = 10204;
constexpr uint32_t kCaptionMoveIntoSameFolder = 10154;

// True when path is folder or lies below it (a whole name of it, not a prefix of a name).
bool IsSameOrInside(const std::string& path, const std::string& folder) {
    if (path.compare(0, folder.size(), folder) != 0)
        return false;
    return path.size() == folder.size() || path[folder.size()] == '\\' ||
           path[folder.size()] == '/';
}
}  // namespace

CopyCheck CFileOpeMgr::CopyItems(CopyRequest request) {
    // The checks compare paths on this member's drive, whatever thread asks (the GUI's).
    TrovUtil::CThreadContextScope scope(m_context);
    CopyCheck check;
    request.destination = TrimTrailingSeparators(request.destination);
    if (request.sourceIp == request.destIp) {
        const bool thisPc = IsThisPc(m_env, request.sourceIp);
        auto comparable = [&](const std::string& path) {
            return TrimTrailingSeparators(thisPc ? MakeLocalAbsolute(m_env, path) : path);
        };
        const std::string dest = comparable(request.destination);
        std::vector<std::string> kept;
        for (const std::string& source : request.sources) {
            const std::string src = comparable(source);
            if (IsSameOrInside(dest, src)) {
                const uint32_t caption =
                    request.move ? kCaptionMoveIntoItself : kCaptionCopyIntoItself;
                check.refused.push_back({source, caption, kTextIntoItself});
                if (m_env.events)
                    m_env.events->OnMessage(MakeUserMessage(caption, kTextIntoItself, source));
                continue;
            }
            if (request.move && !request.targetIsPath && comparable(JobParentFolder(src)) == dest) {
                check.refused.push_back(
                    {std::string(), kCaptionMoveIntoSameFolder, kTextMoveIntoSameFolder});
                if (m_env.events)
                    m_env.events->OnMessage(
                        MakeUserMessage(kCaptionMoveIntoSameFolder, kTextMoveIntoSameFolder));
                return check;
            }
            kept.push_back(source);
        }
        request.sources = std::move(kept);
    }
    if (!request.sources.empty())
        check.jobId = StartCopy(std::move(request));
    return check;
}

uint64_t CFileOpeMgr::StartJob(std::unique_ptr<CFileOpeObj> job) {
    JoinEnded();
    uint64_t id = 0;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return m_bClosing || m_jobs.size() < kMaxJobs; });
        if (m_bClosing) {
            TROV_LOG_INFO("%s", "file jobs: closing, the job does not start");
            return 0;
        }
        id = m_nNextId++;
        job->SetId(id);
        m_jobs.push_back(Entry{std::move(job), std::thread()});
        Entry* entry = &m_jobs.back();
        try {
            // The thread takes the lock before it ends, so it finds its thread object set.
            TrovUtil::CThreadContextScope scope(m_context);
            entry->thread = TrovUtil::StartThread([this, entry] { RunJob(entry); });
        } catch (const std::system_error& e) {
            TROV_LOG_ERROR("file jobs: no thread for job %llu: %s",
                           static_cast<unsigned long long>(id), e.what());
            m_jobs.pop_back();  // nothing of the job has run or been reported
            lock.unlock();
            m_changed.notify_all();
            return 0;
        }
    }
    return id;
}

void CFileOpeMgr::RunJob(Entry* entry) {
    // Started, progress and end all come from this thread, in that order.
    if (m_env.events)
        m_env.events->OnJobStarted(entry->job->Id(), entry->job->Kind());
    entry->job->Run();
    std::unique_ptr<CFileOpeObj> done;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        done = std::move(entry->job);
        m_ended.push_back(std::move(entry->thread));
        for (auto it = m_jobs.begin(); it != m_jobs.end(); ++it) {
            if (&*it == entry) {
                m_jobs.erase(it);
                break;
            }
        }
    }
    done.reset();  // the job is released with its thread, before anyone hears it is gone
    m_changed.notify_all();
}

void CFileOpeMgr::JoinEnded() {
    std::vector<std::thread> ended;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ended.swap(m_ended);
    }
    for (std::thread& t : ended) {
        if (t.joinable())
            t.join();
    }
}

bool CFileOpeMgr::WaitForJob(uint64_t id, int64_t limitMs) {
    const auto gone = [&] {
        if (m_bClosing)
            return true;
        for (const Entry& e : m_jobs) {
            if (e.job && e.job->Id() == id)
                return false;
        }
        return true;
    };
    bool ok;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (limitMs < 0) {
            m_changed.wait(lock, gone);
            ok = true;
        } else {
            ok = m_changed.wait_for(lock, std::chrono::milliseconds(limitMs), gone);
        }
        if (ok) {
            // Closing ends the wait, but the job may still be running then.
            for (const Entry& e : m_jobs)
                ok = ok && !(e.job && e.job->Id() == id);
        }
    }
    JoinEnded();
    return ok;
}

bool CFileOpeMgr::CancelJob(uint64_t id) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (Entry& e : m_jobs) {
        if (e.job && e.job->Id() == id) {
            e.job->Cancel();
            return true;
        }
    }
    return false;
}

bool CFileOpeMgr::CancelAll() {
    bool ended;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_bClosing = true;
        for (Entry& e : m_jobs) {
            if (e.job)
                e.job->Cancel();
        }
        m_changed.notify_all();  // a StartJob waiting for a place gives up
        const auto limit = std::chrono::milliseconds(TrovUtil::Timings().fileJobsStopLimitMs);
        ended = m_changed.wait_for(lock, limit, [this] { return m_jobs.empty(); });
        if (!ended)
            TROV_LOG_ERROR("file jobs: %zu did not end within %lld ms", m_jobs.size(),
                           static_cast<long long>(limit.count()));
    }
    JoinEnded();
    return ended;
}

bool CFileOpeMgr::IsLocalDriveBusy() const {
    std::lock_guard<std::mutex> guard(m_lock);
    for (const Entry& e : m_jobs) {
        if (e.job && e.job->TouchesLocalDrive())
            return true;
    }
    return false;
}

void CFileOpeMgr::CancelLocalDriveJobs() {
    std::lock_guard<std::mutex> guard(m_lock);
    for (Entry& e : m_jobs) {
        if (e.job && e.job->TouchesLocalDrive())
            e.job->Cancel();
    }
}

size_t CFileOpeMgr::JobCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_jobs.size();
}

bool CFileOpeMgr::IsClosing() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bClosing;
}

}  // namespace TrovApp
