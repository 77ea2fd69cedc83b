// The job base: cancel, the error question and its retry loop, the "...Retry" commands,
// counts, progress and the end report.
#include "app/fileops/FileOpeObj.h"

#include <algorithm>

#include "app/commands/CommandErrorText.h"
#include "app/commands/CommandWait.h"
#include "app/fileops/FileOpePaths.h"
#include "app/session/SessionObserver.h"
#include "core/command/GetFileListForCopyCommand.h"
#include "core/protocol/Codes.h"
#include "util/config/Timing.h"
#include "util/log/Logger.h"
#include "util/text/TextCatalogue.h"

namespace TrovApp {

namespace {
constexpr uint32_t kTextTitleSuffix = 10215;  // " - %s": the member a job works for

// Any code other than SUCCESS counts as an error, so the retry loops treat every other result
// alike.
bool IsError(uint8_t code) {
    return code != TrovCore::SUCCESS;
}
}  // namespace

CFileOpeObj::CFileOpeObj(const FileOpeEnv& env, JobKind kind, uint32_t titleId)
    : m_env(env), m_kind(kind), m_nTitleId(titleId) {
    m_progress.kind = kind;
}

CFileOpeObj::~CFileOpeObj() = default;

void CFileOpeObj::Cancel() {
    // The flag is set first so that a command wait watching it ends at once. Stop then ends a
    // question pending in AskAndWait.
    m_bCancel = 1;
    m_stop.Stop();
}

std::string CFileOpeObj::Caption() const {
    std::string caption = TrovUtil::LoadText(m_nTitleId);
    // Without a display name the caption is the bare title. Otherwise the name replaces the first
    // %s of the suffix text, or is appended when the text has none: a title Copy, suffix " - %s"
    // and name PC1 give "Copy - PC1".
    if (!m_strDisplayName.empty()) {
        std::string suffix = TrovUtil::LoadText(kTextTitleSuffix);
        const size_t at = suffix.find("%s");
        if (at != std::string::npos)
            suffix.replace(at, 2, m_strDisplayName);
        else
            suffix += m_strDisplayName;
        caption += suffix;
    }
    return caption;
}

HelperOptions CFileOpeObj::Options(const std::string& ip) const {
    HelperOptions opt;
    opt.title = Caption();
    // The helpers get a pointer to this job's own flag, so Cancel from any thread reaches a
    // command that is already running.
    opt.cancel = &m_bCancel;
    opt.port = PortOf(m_env, ip);
    return opt;  // no sink: the jobs ask their own question
}

Answer CFileOpeObj::ShowError(uint32_t code, bool allowRetry, bool allowSkip,
                              const std::string& path) {
    // The two counts are summed in 64 bits, so large uint32 counts cannot wrap. Skip needs at
    // least two counted items and is never offered for COMMUNICATION_ERROR.
    const bool skip = allowSkip && code != TrovCore::COMMUNICATION_ERROR &&
                      static_cast<uint64_t>(m_nFileCount) + m_nFolderCount > 1;
    // Retry is withheld for PATH_TOO_LONG and DISK_FULL, while Cancel is always offered, last.
    const bool retry = allowRetry && code != TrovCore::PATH_TOO_LONG && code != TrovCore::DISK_FULL;
    Question q;
    q.id = QuestionId::FileError;
    q.captionId = m_nTitleId;
    q.textId = CommandErrorTextId(code);
    q.text = CommandErrorText(code);
    if (retry)
        q.answers.push_back(Answer::Retry);
    if (skip)
        q.answers.push_back(Answer::Skip);
    q.answers.push_back(Answer::Cancel);
    q.safeDefault = Answer::Cancel;  // closing the dialog cancels the job
    // Apply-to-all is offered only together with Skip, because only a skip-all answer is
    // remembered in m_ignored.
    q.offerApplyToAll = skip;
    q.values[kValueCaption] = Caption();
    q.values[kValueCode] = std::to_string(code);
    if (!path.empty())
        q.values[kValuePath] = path;
    TROV_LOG_ERROR("file job %llu: %s failed with code %u", static_cast<unsigned long long>(m_nId),
                   path.c_str(), code);
    // Blocks this job thread until the user answers or Cancel signals m_stop.
    const Reply reply = AskAndWait(m_env.asker, q, m_stop);
    switch (reply.answer) {
        case Answer::Retry:
            return Answer::Retry;
        case Answer::Skip:
            // A skip-all stores the code under m_ignoredLock, so later errors with the same code
            // are not asked about again by RetryLoop or DeleteFileRetry.
            if (reply.applyToAll) {
                std::lock_guard<std::mutex> guard(m_ignoredLock);
                m_ignored.push_back(code);
            }
            return Answer::Skip;
        // Cancel, and any other reply such as the one given when Stop ends the question, records
        // the code as the job's result and cancels the job.
        default:
            NoteFailure(static_cast<uint8_t>(code));  // the job ends on this error
            Cancel();
            return Answer::Cancel;
    }
}

bool CFileOpeObj::IsErrorIgnored(uint32_t code) const {
    std::lock_guard<std::mutex> guard(m_ignoredLock);
    return std::find(m_ignored.begin(), m_ignored.end(), code) != m_ignored.end();
}

uint8_t CFileOpeObj::RetryLoop(const std::function<uint8_t()>& op, const std::string& path) {
    for (;;) {
        // The checks run in this order. Success or a cancelled job returns without asking, and an
        // ignored code returns as a silent skip. Only then is the question shown: Retry runs op
        // again, while Skip and Cancel return the failing code.
        const uint8_t code = op();
        if (!IsError(code) || IsCancelled() || IsErrorIgnored(code) ||
            ShowError(code, true, true, path) != Answer::Retry)
            return code;
    }
}

uint8_t CFileOpeObj::GetFileTypeRetry(const std::string& ip, const std::string& path,
                                      uint8_t& kind) {
    return RetryLoop([&] { return RunGetFileType(ip, path, kind, false, Options(ip)); }, path);
}

uint8_t CFileOpeObj::GetFilePropertyRetry(const std::string& ip, const std::string& path,
                                          TrovCore::StFileProperty& property) {
    return RetryLoop([&] { return RunGetFileProperty(ip, path, property, Options(ip)); }, path);
}

uint8_t CFileOpeObj::GetDiskCapacityRetry(const std::string& ip, const std::string& path,
                                          uint64_t& total, uint64_t& freeBytes) {
    for (;;) {
        // Unlike RetryLoop, this loop never checks the ignored list, so a skip-all chosen earlier
        // does not silence this question.
        const uint8_t code = RunGetDiskCapacity(ip, path, total, freeBytes, Options(ip));
        if (!IsError(code) || IsCancelled() || ShowError(code, true, true, path) != Answer::Retry)
            return code;
    }
}

uint8_t CFileOpeObj::DeleteFileRetry(const std::string& ip, const std::string& path, uint8_t kind,
                                     bool logAndAsk) {
    for (;;) {
        // Without logAndAsk this runs once, whatever the result.
        const uint8_t code = RunDeleteFile(ip, path, kind, Options(ip));
        // Not found: already gone, nothing to ask about.
        if (!logAndAsk || !IsError(code) || code == TrovCore::NOT_FOUND || IsCancelled())
            return code;
        TROV_LOG_ERROR("PATH_NOT_EXIST: %u %s", code, path.c_str());
        if (IsErrorIgnored(code) || ShowError(code, true, true, path) != Answer::Retry)
            return code;
    }
}

uint8_t CFileOpeObj::CheckFileExistRetry(const std::string& ip, const std::string& path,
                                         bool& exists) {
    return RetryLoop([&] { return RunCheckFileExist(ip, path, exists, false, Options(ip)); }, path);
}

uint8_t CFileOpeObj::GetFileListForCopyRetry(const std::string& ip, const std::string& path,
                                             TrovCore::CGetFileListForCopyCommand& cmd) {
    return RetryLoop(
        [&] {
            // Begin is called inside RunCommand on every attempt, so a retry starts the listing
            // over in the same cmd. The job's flag lets Cancel end the wait.
            return static_cast<uint8_t>(RunCommand(
                cmd, [&] { cmd.Begin(ip, PortOf(m_env, ip), path, 0, 0); }, &m_bCancel));
        },
        path);
}

void CFileOpeObj::NoteFailure(uint8_t code) {
    // A zero code never clears an earlier failure, so the end report carries the last nonzero code
    // that was noted.
    if (code != 0)
        m_byResult = code;
}

void CFileOpeObj::AddCounted(const TrovCore::StFileProperty& p) {
    // A folder holding 3 files and 2 subfolders adds 3 files and 3 folders, the extra folder being
    // itself. A file adds 1 file and no folder.
    if (p.kind == TrovCore::StFileProperty::KIND_FOLDER) {
        m_nFileCount += p.fileCount;
        m_nFolderCount += p.folderCount + 1;
    } else {
        m_nFileCount += 1;
    }
    // Only the byte total is guarded here, because the counts are atomics.
    std::lock_guard<std::mutex> guard(m_progressLock);
    m_ullTotalBytes += p.size;
}

uint64_t CFileOpeObj::TotalBytes() {
    std::lock_guard<std::mutex> guard(m_progressLock);
    return m_ullTotalBytes;
}

void CFileOpeObj::BytesSkipped(uint64_t bytes) {
    std::lock_guard<std::mutex> guard(m_progressLock);
    JobProgress& p = m_progress;
    // Clamped at 0 so that skipping more bytes than remain cannot wrap.
    p.remainingBytes = p.remainingBytes > bytes ? p.remainingBytes - bytes : 0;
}

void CFileOpeObj::SetTargetFolder(const std::string& folder) {
    std::lock_guard<std::mutex> guard(m_progressLock);
    m_progress.targetFolder = folder;
}

void CFileOpeObj::StartClock() {
    std::lock_guard<std::mutex> guard(m_progressLock);
    m_progress.jobId = m_nId;
    // This must run after every source has been counted: it takes the counts and the byte total as
    // the starting remainders and restarts both clocks.
    m_progress.remainingItems = m_nFileCount + m_nFolderCount;
    m_progress.totalBytes = m_ullTotalBytes;
    m_progress.remainingBytes = m_ullTotalBytes;
    m_tStart = std::chrono::steady_clock::now();
    m_tLastBytesReport = m_tStart;
}

namespace {

// Progress figures from what is done of a total: the percentage (a total of 0 counts as
// 1) and, once the first interval has passed, the remaining seconds at the rate so far.
void Figures(JobProgress& p, uint64_t total, uint64_t remaining,
             std::chrono::steady_clock::duration elapsed) {
    // Example: with total 1000 and remaining 250, done is 750 and the percent is 75. After 5000 ms
    // past jobRateAfterMs, seconds is 5, the rate 150 per second and the ETA 250/150 = 1 second. A
    // rate of 0 leaves the ETA as it was.
    const uint64_t done = total > remaining ? total - remaining : 0;
    p.percent = static_cast<uint32_t>(done * 100 / (total == 0 ? 1 : total));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    if (ms <= TrovUtil::Timings().jobRateAfterMs)
        return;
    const uint64_t seconds = static_cast<uint64_t>(ms / 1000);
    const uint64_t rate = seconds == 0 ? 0 : done / seconds;
    if (rate != 0)
        p.etaSeconds = static_cast<int64_t>(remaining / rate);
}

}  // namespace

void CFileOpeObj::ItemStarted(const std::string& sourceFolder, const std::string& itemName) {
    JobProgress copy;
    {
        std::lock_guard<std::mutex> guard(m_progressLock);
        JobProgress& p = m_progress;
        // This never drops below zero, even when more items start than were counted.
        if (p.remainingItems > 0)
            --p.remainingItems;
        p.sourceFolder = sourceFolder;
        p.currentItem = itemName;
        // Only a delete takes its percent from items. Copy and move jobs get theirs from bytes in
        // BytesDone. The remaining items are capped at total so done cannot wrap.
        if (m_kind == JobKind::Delete) {
            const uint64_t total = static_cast<uint64_t>(m_nFileCount) + m_nFolderCount;
            Figures(p, total, std::min<uint64_t>(p.remainingItems, total),
                    std::chrono::steady_clock::now() - m_tStart);
        }
        copy = p;
    }
    // The snapshot is reported after the lock has been released, so the observer runs without
    // m_progressLock held.
    if (m_env.events)
        m_env.events->OnJobProgress(copy);
}

void CFileOpeObj::BytesDone(uint64_t bytes) {
    JobProgress copy;
    {
        std::lock_guard<std::mutex> guard(m_progressLock);
        JobProgress& p = m_progress;
        p.remainingBytes = p.remainingBytes > bytes ? p.remainingBytes - bytes : 0;
        const auto now = std::chrono::steady_clock::now();
        Figures(p, p.totalBytes, p.remainingBytes, now - m_tStart);
        const auto period = std::chrono::milliseconds(TrovUtil::Timings().jobProgressPeriodMs);
        // At most one report goes out per jobProgressPeriodMs, though the figures are still
        // updated. The report that brings the remaining bytes to 0 always goes out, so the final
        // state is always shown.
        if (p.remainingBytes != 0 && now - m_tLastBytesReport < period)
            return;
        m_tLastBytesReport = now;
        copy = p;
    }
    if (m_env.events)
        m_env.events->OnJobProgress(copy);
}

void CFileOpeObj::ReportProgress() {
    JobProgress copy;
    {
        std::lock_guard<std::mutex> guard(m_progressLock);
        copy = m_progress;
    }
    if (m_env.events)
        m_env.events->OnJobProgress(copy);
}

void CFileOpeObj::ReportEnd() {
    // exchange makes the end report happen only once, even when several calls or threads reach it.
    if (m_bEnded.exchange(true))
        return;
    JobEnd end;
    end.jobId = m_nId;
    end.kind = m_kind;
    end.result = m_byResult;
    end.cancelled = IsCancelled();
    end.displayName = m_strDisplayName;
    // The job kind fills in its part before the observer, and then the end hook, see the report.
    DescribeEnd(end);
    TROV_LOG_INFO("file job %llu ended: result %u%s", static_cast<unsigned long long>(m_nId),
                  end.result, end.cancelled ? ", cancelled" : "");
    if (m_env.events)
        m_env.events->OnJobEnded(end);
    if (m_onEnd)
        m_onEnd(end);
}

}  // namespace TrovApp
