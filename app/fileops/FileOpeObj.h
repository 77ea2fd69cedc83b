// CFileOpeObj: the base of every file job (delete, copy, move) the file-operation manager
// runs on a thread of its own. It holds what all jobs share: the cancel flag (a
// Socket::CancelFlag, so a command wait ends the moment it is set) and the stop signal that
// ends a pending question; the error codes the user chose to skip from now on; the counts,
// the remaining items and bytes, the start time and the rate behind the remaining time; the
// error question with its retry / skip / skip-all / cancel answers; the "...Retry" forms of
// the member commands the jobs run; and the reports to the session's observer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/commands/CommandHelpers.h"
#include "app/fileops/FileOpeEnv.h"
#include "app/session/AskUser.h"
#include "app/session/JobEvents.h"
#include "core/protocol/FileProperty.h"
#include "core/socket/SocketConnecter.h"
#include "util/sync/StopSignal.h"

namespace TrovCore {
class CGetFileListForCopyCommand;
}

namespace TrovApp {

// Values a file question carries besides its numbers: the caption as shown (the job title,
// with the display-name suffix when the job has one), the result code and the item's path.
inline constexpr const char* kValueCaption = "caption";
inline constexpr const char* kValueCode = "code";
inline constexpr const char* kValuePath = "path";
// Set ("1") on the conflict question of a send to several members: its apply-to-all answer
// covers the jobs of the other members too.
inline constexpr const char* kValueAllMembers = "allMembers";

class CFileOpeObj {
public:
    CFileOpeObj(const FileOpeEnv& env, JobKind kind, uint32_t titleId);
    virtual ~CFileOpeObj();
    CFileOpeObj(const CFileOpeObj&) = delete;
    CFileOpeObj& operator=(const CFileOpeObj&) = delete;

    // The body of the job, on its thread. Reports its end (OnJobEnded) whichever way it ends.
    virtual void Run() = 0;
    // Whether the job reads or changes this PC's shared drive (the base cannot tell: true).
    virtual bool TouchesLocalDrive() const { return true; }

    // Set by the manager before the job starts.
    void SetId(uint64_t id) { m_nId = id; }
    uint64_t Id() const { return m_nId; }
    JobKind Kind() const { return m_kind; }
    // The member the job works for; when set, every question's caption gets text 10215 with
    // it appended.
    void SetDisplayName(const std::string& name) { m_strDisplayName = name; }
    // Called once on the job's thread when the job has ended, after the observer heard it
    // (the send to several members notifies each member from here). Set before the start.
    using EndHook = std::function<void(const JobEnd&)>;
    void SetEndHook(EndHook hook) { m_onEnd = std::move(hook); }
    const std::string& DisplayName() const { return m_strDisplayName; }

    // The progress window's Cancel: sets the cancel flag (ending any command wait) and ends
    // a pending question with its safe default. Any thread.
    virtual void Cancel();
    bool IsCancelled() const { return m_bCancel.load() != 0; }

    // The error question (retry / skip / skip all / cancel) for code; returns Retry, Skip or
    // Cancel. Skip with apply-to-all adds the code to the ignored list; Cancel cancels the job.
    // Skip is offered when allowed, for codes other than 2, and when the job counts more than
    // one item; retry when allowed, except for codes 18 and 20.
    Answer ShowError(uint32_t code, bool allowRetry, bool allowSkip, const std::string& path = {});
    bool IsErrorIgnored(uint32_t code) const;

    // The member commands with the retry loop: run; while the result is an error whose code
    // is not ignored and the question answers Retry, run again. The result is the last one
    // (0 also when the job was cancelled; callers look at IsCancelled). Outputs as the helpers.
    uint8_t GetFileTypeRetry(const std::string& ip, const std::string& path, uint8_t& kind);
    uint8_t GetFilePropertyRetry(const std::string& ip, const std::string& path,
                                 TrovCore::StFileProperty& property);
    // Asks on every error, ignored codes included; retry or give up.
    uint8_t GetDiskCapacityRetry(const std::string& ip, const std::string& path, uint64_t& total,
                                 uint64_t& freeBytes);
    // With logAndAsk: results other than 0 and 3 (not found: already gone) are logged and
    // asked about; without it, one attempt.
    uint8_t DeleteFileRetry(const std::string& ip, const std::string& path, uint8_t kind,
                            bool logAndAsk);
    uint8_t CheckFileExistRetry(const std::string& ip, const std::string& path, bool& exists);
    // Fetches the folder list of path into cmd (begun anew on each try).
    uint8_t GetFileListForCopyRetry(const std::string& ip, const std::string& path,
                                    TrovCore::CGetFileListForCopyCommand& cmd);

    // Counts and progress, shared with the job's threads.
    uint32_t FileCount() const { return m_nFileCount; }
    uint32_t FolderCount() const { return m_nFolderCount; }
    uint64_t TotalBytes();

protected:
    // Adds one counted source (the copy and delete jobs count alike): a file 1 file, a folder
    // its files and its folders plus itself; every source its size.
    void AddCounted(const TrovCore::StFileProperty& property);
    // Starts the clock of the rate: remaining items and bytes are the counted ones.
    void StartClock();
    // One item begins: it leaves the remaining items and its name is shown.
    void ItemStarted(const std::string& sourceFolder, const std::string& itemName);
    // done bytes of the transfer arrived (throttled to one report per progressPeriodMs).
    void BytesDone(uint64_t bytes);
    // Reports the current progress now.
    void ReportProgress();
    // Reports the end once: result is the last error the job gave up on (0: none).
    void ReportEnd();
    // Records a code the job gave up on (an item skipped, or the error that ended the job).
    void NoteFailure(uint8_t code);
    void SetTargetFolder(const std::string& folder);
    // Adds what a kind of job tells about its end (ReportEnd calls it on the job's thread).
    virtual void DescribeEnd(JobEnd& /*end*/) const {}
    // Takes bytes that will not be transferred off the remaining bytes (a file skipped).
    void BytesSkipped(uint64_t bytes);

    // The helpers' options for a command to ip: caption, the job's cancel flag, its port.
    HelperOptions Options(const std::string& ip) const;
    std::string Caption() const;
    const FileOpeEnv& Env() const { return m_env; }
    TrovUtil::CStopSignal& StopSignal() { return m_stop; }
    // The flag every command wait of the job watches.
    const Socket::CancelFlag& CancelFlagRef() const { return m_bCancel; }
    // Runs op until it succeeds, its code is ignored, or the question answers other than Retry.
    uint8_t RetryLoop(const std::function<uint8_t()>& op, const std::string& path);

private:
    FileOpeEnv m_env;
    JobKind m_kind;
    uint32_t m_nTitleId;
    uint64_t m_nId = 0;
    std::string m_strDisplayName;
    EndHook m_onEnd;
    Socket::CancelFlag m_bCancel{0};
    TrovUtil::CStopSignal m_stop;

    mutable std::mutex m_ignoredLock;
    std::vector<uint32_t> m_ignored;

    // Progress (guarded: a copy job reports from several threads).
    std::mutex m_progressLock;
    JobProgress m_progress;
    std::atomic<uint32_t> m_nFileCount{0};
    std::atomic<uint32_t> m_nFolderCount{0};
    uint64_t m_ullTotalBytes = 0;
    std::chrono::steady_clock::time_point m_tStart;
    std::chrono::steady_clock::time_point m_tLastBytesReport;
    std::atomic<uint8_t> m_byResult{0};
    std::atomic<bool> m_bEnded{false};
};

}  // namespace TrovApp
