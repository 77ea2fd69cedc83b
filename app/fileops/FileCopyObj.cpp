// The copy and move job: its mode, counting, the free-space check, and the three threads of a
// transfer with the wake-ups they sleep on.
#include "app/fileops/FileCopyObj.h"

#include "app/fileops/FileOpePaths.h"
#include "core/command/GetFileCommand.h"
#include "core/command/GetFilePropertyCommand.h"
#include "core/command/PutFileCommand.h"
#include "core/command/RenameFileCommand.h"
#include "core/protocol/Codes.h"
#include "util/context/ThreadContext.h"
#include "util/log/Logger.h"

namespace TrovApp {

namespace {
// Title text identifiers; the constructor picks one by request.move, alongside the job kind.
constexpr uint32_t kTextMoveTitle = 10077;
constexpr uint32_t kTextCopyTitle = 10053;
// How long a sleeping thread of the job waits before it looks again without a wake-up (a
// safety net only: every change that matters wakes it).
constexpr auto kWakeLimit = std::chrono::milliseconds(200);

}  // namespace

// The base class is built first and reads request.move while request is still whole. Only after
// that does m_req take the request over, so everything below must use m_req.
CFileCopyObj::CFileCopyObj(const FileOpeEnv& env, CopyRequest request)
    : CFileOpeObj(env, request.move ? JobKind::Move : JobKind::Copy,
                  request.move ? kTextMoveTitle : kTextCopyTitle),
      m_req(std::move(request)) {
    SetDisplayName(m_req.displayName);
    // The mode is chosen from the untouched addresses before the destination is rewritten; for
    // example, a source of this PC and a destination on another member gives mode 1.
    m_nMode = ChooseMode(env, m_req.sourceIp, m_req.destIp);
    m_req.destination = TrimTrailingSeparators(m_req.destination);
    // Gets write this PC's target files themselves: they need its absolute path.
    if (m_nMode == 2)
        m_req.destination = MakeLocalAbsolute(env, m_req.destination);
}

CFileCopyObj::~CFileCopyObj() = default;

// The source is tested before the destination. So two different addresses that both name this PC
// (the loopback address and another one) give 1, not 2. Equal addresses give 2 when they name this
// PC and 3 otherwise.
int CFileCopyObj::ChooseMode(const FileOpeEnv& env, const std::string& sourceIp,
                             const std::string& destIp) {
    if (sourceIp == destIp)
        return IsThisPc(env, sourceIp) ? 2 : 3;
    if (IsThisPc(env, sourceIp))
        return 1;
    if (IsThisPc(env, destIp))
        return 2;
    return 3;
}

// Checks the destination first, then each source, and stops at the first one on this PC's drive.
bool CFileCopyObj::TouchesLocalDrive() const {
    if (TouchesDrive(Env(), m_req.destIp, m_req.destination))
        return true;
    for (const std::string& source : m_req.sources) {
        if (TouchesDrive(Env(), m_req.sourceIp, source))
            return true;
    }
    return false;
}

void CFileCopyObj::Cancel() {
    CFileOpeObj::Cancel();
    // Wakes the sleeping threads now, so they see the cancel at once instead of after up to
    // kWakeLimit.
    Wake();
}

uint32_t CFileCopyObj::PortFor(const std::string& ip) const {
    return PortOf(Env(), ip);
}

std::string CFileCopyObj::ShownPath(const std::string& ip, const std::string& path) const {
    return IsThisPc(Env(), ip) ? StripDrivePrefix(path, DriveRootOf(Env())) : path;
}

void CFileCopyObj::Wake() {
    {
        std::lock_guard<std::mutex> guard(m_wakeLock);
        // The count is raised under the lock. A waiter whose predicate runs under the same lock
        // therefore either sees the new count or is already waiting when the notify comes.
        ++m_nWakeCount;
    }
    // Notified after the lock is released, so woken threads do not block on it at once.
    m_wake.notify_all();
}

uint64_t CFileCopyObj::WakeCount() {
    std::lock_guard<std::mutex> guard(m_wakeLock);
    return m_nWakeCount;
}

// A caller takes seen from WakeCount before it checks its own condition. A wake-up that falls
// between that check and this wait still changes the count, so it is not lost.
void CFileCopyObj::WaitForWake(uint64_t seen, std::chrono::steady_clock::time_point until) {
    auto limit = std::chrono::steady_clock::now() + kWakeLimit;
    // An unset until is ignored. For example, an until 50 ms ahead cuts the wait to 50 ms, while
    // one 1 s ahead leaves the 200 ms limit.
    if (until != std::chrono::steady_clock::time_point{} && until < limit)
        limit = until;
    std::unique_lock<std::mutex> lock(m_wakeLock);
    m_wake.wait_until(lock, limit, [&] { return m_nWakeCount != seen || IsCancelled(); });
}

// Returns false only on cancel. Failed property reads still let the job go on, with less counted.
bool CFileCopyObj::CountSources() {
    for (const std::string& source : m_req.sources) {
        TrovCore::StFileProperty property;
        const uint8_t code = GetFilePropertyRetry(m_req.sourceIp, source, property);
        if (IsCancelled())
            return false;
        if (code == TrovCore::SUCCESS)
            AddCounted(property);  // a source that cannot be read adds nothing
    }
    return true;
}

bool CFileCopyObj::CheckFreeSpace() {
    const std::string folder =
        m_req.targetIsPath ? JobParentFolder(m_req.destination) : m_req.destination;
    uint64_t total = 0;
    uint64_t freeBytes = 0;
    const uint8_t code = GetDiskCapacityRetry(m_req.destIp, folder, total, freeBytes);
    if (IsCancelled())
        return false;
    if (code != TrovCore::SUCCESS) {
        // The user chose to go on without knowing the free space.
        TROV_LOG_ERROR("copy job %llu: free space of %s unknown (code %u)",
                       static_cast<unsigned long long>(Id()), folder.c_str(), code);
        return true;
    }
    // TotalBytes is what CountSources added up; a total equal to the free space still fits.
    if (TotalBytes() > freeBytes) {
        TROV_LOG_ERROR("copy job %llu: %llu bytes do not fit into %llu free bytes",
                       static_cast<unsigned long long>(Id()),
                       static_cast<unsigned long long>(TotalBytes()),
                       static_cast<unsigned long long>(freeBytes));
        // The failure is noted and then shown with the folder; returning false makes Run end
        // without starting any thread.
        NoteFailure(TrovCore::DISK_FULL);
        ShowError(TrovCore::DISK_FULL, false, false, folder);
        return false;
    }
    return true;
}

void CFileCopyObj::Run() {
    TROV_LOG_INFO("CCopyFileDlg::Copy start (job %llu, mode %d, %zu sources from %s to %s:%s)",
                  static_cast<unsigned long long>(Id()), m_nMode, m_req.sources.size(),
                  m_req.sourceIp.c_str(), m_req.destIp.c_str(), m_req.destination.c_str());
    SetTargetFolder(ShownPath(m_req.destIp, m_req.destination));
    // Counting must come first, since the free-space check compares the counted total.
    // Short-circuiting skips the free-space question when counting was cancelled.
    if (!CountSources() || !CheckFreeSpace()) {
        if (IsCancelled())
            TROV_LOG_INFO("CCopyFileDlg::Copy Cancel");
        // The end is reported on this early path too, so every started job reports an end.
        ReportEnd();
        return;
    }
    // The clock and first progress start only once both checks have passed.
    StartClock();
    ReportProgress();

    std::thread enumeration = TrovUtil::StartThread([this] { EnumerateSources(); });
    std::thread collection = TrovUtil::StartThread([this] { CollectBlocks(); });
    std::thread deletion;
    // The deletion thread runs only for a move; for a copy, deletion stays default-constructed and
    // is not joinable.
    if (m_req.move)
        deletion = TrovUtil::StartThread([this] { DeleteMovedSources(); });
    // All threads are joined before m_delivered is read without the queue lock, both in the log
    // and in the DescribeEnd that ReportEnd leads to.
    enumeration.join();
    collection.join();
    if (deletion.joinable())
        deletion.join();
    TROV_LOG_INFO("CCopyFileDlg::Copy end (job %llu: %zu delivered)",
                  static_cast<unsigned long long>(Id()), m_delivered.size());
    ReportEnd();
}

// Hands the complete targets and the skipped count to the end report.
void CFileCopyObj::DescribeEnd(JobEnd& end) const {
    end.deliveredTargets = m_delivered;
    end.skipped = m_nSkipped.load();
}

}  // namespace TrovApp
