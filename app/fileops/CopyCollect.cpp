// The collection thread of a copy job: it completes the blocks whose commands have ended,
// starts the put of a relayed block once its get is in, re-runs a block lost to a
// communication failure (a few times, after a pause, without asking), gives a file up when a
// block fails for good, and on cancel ends the blocks in flight and deletes their targets.
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <thread>

#include "app/commands/CommandErrorText.h"
#include "app/fileops/FileCopyObj.h"
#include "app/fileops/FileOpePaths.h"
#include "app/fileops/ResumeRecords.h"
#include "core/command/GetFileCommand.h"
#include "core/command/GetFilePropertyCommand.h"
#include "core/command/PutFileCommand.h"
#include "core/command/RenameFileCommand.h"
#include "core/protocol/Codes.h"
#include "util/config/Timing.h"
#include "util/fs/FileTimes.h"
#include "util/fs/Sharing.h"
#include "util/fs/WinError.h"
#include "util/log/Logger.h"
#include "util/misc/Misc.h"

namespace TrovApp {

namespace {
using TrovUtil::FILETIME;
constexpr uint8_t kKindFile = TrovCore::StFileProperty::KIND_FILE;

template <typename T>
void EraseFirst(std::vector<T>& v, const T& value) {
    const auto it = std::find(v.begin(), v.end(), value);
    if (it != v.end())
        v.erase(it);
}

// A member's write time (a FILETIME of its local time) as this PC's file time.
bool LocalFileTimeToUtc(uint64_t localFileTime, FILETIME& out) {
    if (localFileTime == 0)
        return false;
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
    TrovUtil::Fs::FileTimeToTimespec(TrovUtil::CMisc::UINT64ToFileTime(localFileTime), seconds,
                                     nanoseconds);
    const time_t asUtc = static_cast<time_t>(seconds);
    struct tm broken {};
    if (gmtime_r(&asUtc, &broken) == nullptr)
        return false;
    broken.tm_isdst = -1;  // the wall-clock time, in force then
    const time_t utc = mktime(&broken);
    if (utc == static_cast<time_t>(-1))
        return false;
    out = TrovUtil::Fs::TimespecToFileTime(static_cast<int64_t>(utc), nanoseconds);
    return true;
}
}  // namespace

void CFileCopyObj::CollectBlocks() {
    for (;;) {
        const uint64_t seen = WakeCount();
        {
            std::unique_lock<std::mutex> lock(m_queueLock);
            while (!IsCancelled() && (ScanOnce(lock) || FinishOnce(lock))) {
            }
            if (IsCancelled()) {
                // The enumeration ends at once on a cancel; what it created until then is
                // known to the clean-up only once it has.
                const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!m_bEnumerationDone && std::chrono::steady_clock::now() < limit) {
                    const uint64_t now = WakeCount();
                    lock.unlock();
                    WaitForWake(now);
                    lock.lock();
                }
                CancelCleanup(lock);
                return;
            }
            if (m_bEnumerationDone && m_queue.empty() && m_finishing.empty())
                return;
        }
        // A command ended, the enumeration queued or finished, or a re-run is due (the wait
        // ends by itself then).
        WaitForWake(seen, NextRedo());
    }
}

bool CFileCopyObj::ScanOnce(std::unique_lock<std::mutex>& lock) {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        BlockEntry& e = **it;
        if (e.redoCommand != nullptr) {
            if (now < e.redoAt)
                continue;
            TrovCore::CCopyFileCommand* cmd = e.redoCommand;
            e.redoCommand = nullptr;
            cmd->Redo();
            continue;
        }
        if (!e.first->IsEnded())
            continue;
        const uint8_t firstCode = static_cast<uint8_t>(e.first->GetLastError());
        if (firstCode != TrovCore::SUCCESS) {
            HandleFailure(lock, it, e.first.get(), firstCode);
            return true;
        }
        if (e.second) {
            if (!e.secondStarted) {
                e.secondStarted = true;
                e.second->Redo();  // the get's bytes go on to the destination
                continue;
            }
            if (!e.second->IsEnded())
                continue;
            const uint8_t secondCode = static_cast<uint8_t>(e.second->GetLastError());
            if (secondCode != TrovCore::SUCCESS) {
                HandleFailure(lock, it, e.second.get(), secondCode);
                return true;
            }
        }
        CompleteBlock(lock, it);
        return true;
    }
    return false;
}

void CFileCopyObj::HandleFailure(std::unique_lock<std::mutex>& lock,
                                 std::list<std::unique_ptr<BlockEntry>>::iterator it,
                                 TrovCore::CCopyFileCommand* failed, uint8_t code) {
    BlockEntry& e = **it;
    const TrovUtil::Timing& t = TrovUtil::Timings();
    if (code == TrovCore::COMMUNICATION_ERROR &&
        failed->GetCommunicationRetryCount() < static_cast<uint32_t>(t.copyBlockRetries)) {
        failed->IncreaseCommunicationRetryCount();
        e.redoCommand = failed;
        e.redoAt =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(t.copyBlockRetryPauseMs);
        TROV_LOG_INFO("copy job %llu: block at %llu of %s lost, run again (%u)",
                      static_cast<unsigned long long>(Id()),
                      static_cast<unsigned long long>(failed->GetFileOffset()), e.source.c_str(),
                      failed->GetCommunicationRetryCount());
        return;
    }
    const std::string source = e.source;
    const std::string target = e.target;
    // The question waits for the user: the other threads go on meanwhile. Only this thread
    // removes entries, so the entry stays where it is.
    lock.unlock();
    Answer answer = Answer::Cancel;
    if (code == TrovCore::COMMUNICATION_ERROR)
        ShowError(code, false, false, source);  // only cancel remains
    else if (!IsErrorIgnored(code))
        answer = ShowError(code, true, true, source);
    else
        answer = Answer::Skip;
    lock.lock();
    if (answer == Answer::Retry && !IsCancelled()) {
        failed->Redo();
        return;
    }
    NoteFailure(code);
    GiveUpFile(lock, source, target);
}

void CFileCopyObj::GiveUpFile(std::unique_lock<std::mutex>& lock, const std::string& source,
                              const std::string& target) {
    if (IsCancelled())
        return;  // the cancel clean-up deletes the target with the others
    TROV_LOG_ERROR("copy job %llu: %s given up", static_cast<unsigned long long>(Id()),
                   source.c_str());
    EraseFirst(m_createdTargets, target);
    m_strAbortedSource = source;
    m_givenUp.push_back(source);
    EraseFirst(m_inProgress, source);
    for (auto it = m_queue.begin(); it != m_queue.end();) {
        if ((*it)->source != source) {
            ++it;
            continue;
        }
        for (TrovCore::CCopyFileCommand* cmd :
             {(*it)->first.get(), static_cast<TrovCore::CCopyFileCommand*>((*it)->second.get())}) {
            if (cmd != nullptr && !cmd->IsEnded())
                cmd->EndJob(static_cast<uint32_t>(TrovUtil::Timings().copyBlockEndWaitMs));
        }
        it = m_queue.erase(it);
    }
    for (auto it = m_deleteList.begin(); it != m_deleteList.end(); ++it) {
        if (it->kind == DeleteKind::File && it->path == source) {
            m_deleteList.erase(it);
            break;
        }
    }
    lock.unlock();
    DeleteTarget(target, true);
    lock.lock();
    Wake();
}

void CFileCopyObj::CompleteBlock(std::unique_lock<std::mutex>& /*lock*/, QueueIt it) {
    BlockEntry& e = **it;
    const uint64_t bytes = e.first->GetDoneSize();
    const uint64_t offset = e.first->GetFileOffset();
    const std::string source = e.source;
    const std::string target = e.target;
    m_queue.erase(it);
    BytesDone(bytes);
    auto f = std::find_if(m_files.begin(), m_files.end(), [&](const FileRecord& r) {
        return r.target == target && r.source == source;
    });
    if (f != m_files.end() && f->blocksLeft > 0) {
        --f->blocksLeft;
        if (f->blocks > 1)  // a continued copy takes it from here
            RecordResumeBlock(Env().resumeRecords, m_req.destIp, target, offset / kBlockSize);
    }
    if (f == m_files.end() || f->blocksLeft != 0) {
        Wake();
        return;
    }
    // A file is whole only when its source did not change meanwhile (a truncated source reads
    // as zeros, a replaced one gives blocks of two files, a grown one a part of it): its
    // properties are asked for again, beside the transfer of the next files.
    FileRecord file = std::move(*f);
    m_files.erase(f);
    StartFinishing(std::move(file));
}

void CFileCopyObj::StartFinishing(FileRecord file) {
    auto finishing = std::make_unique<Finishing>();
    finishing->file = std::move(file);
    finishing->check = std::make_unique<TrovCore::CGetFilePropertyCommand>();
    finishing->check->SetEndObserver([this](uint8_t) { Wake(); });
    finishing->check->Begin(m_req.sourceIp, PortFor(m_req.sourceIp), finishing->file.source, 0, 0);
    m_finishing.push_back(std::move(finishing));
    Wake();
}

bool CFileCopyObj::FinishOnce(std::unique_lock<std::mutex>& lock) {
    const TrovUtil::Timing& t = TrovUtil::Timings();
    const auto now = std::chrono::steady_clock::now();
    for (auto it = m_finishing.begin(); it != m_finishing.end(); ++it) {
        Finishing& f = **it;
        if (f.check) {
            if (!f.check->IsEnded())
                continue;
            const uint8_t code = static_cast<uint8_t>(f.check->GetLastError());
            const TrovCore::StFileProperty seen = f.check->GetFileProperty();
            f.check.reset();
            // A source member lost after the last block cannot tell: every block arrived.
            const bool unchanged = code == TrovCore::COMMUNICATION_ERROR ||
                                   (code == TrovCore::SUCCESS && seen.size == f.file.sourceSize &&
                                    seen.lastWriteTime == f.file.sourceWriteTime);
            if (!unchanged) {
                const FileRecord file = std::move(f.file);
                m_finishing.erase(it);
                TROV_LOG_ERROR("copy job %llu: %s changed during the copy",
                               static_cast<unsigned long long>(Id()), file.source.c_str());
                FinishFailed(lock, file, kResultSourceChanged);
                Wake();
                return true;
            }
            if (m_nMode != 2) {
                BeginRename(f);
                continue;
            }
            // This PC's own file: renamed here, at once.
            const FileRecord file = std::move(f.file);
            m_finishing.erase(it);
            lock.unlock();
            const uint8_t renamed = RenameLocal(file);
            lock.lock();
            if (renamed == TrovCore::SUCCESS)
                FileCompleted(file);
            else
                FinishFailed(lock, file, renamed);
            Wake();
            return true;
        }
        if (f.redoDue) {
            if (now < f.redoAt)
                continue;
            f.redoDue = false;
            BeginRename(f);
            continue;
        }
        if (!f.rename->IsEnded())
            continue;
        const uint8_t code = static_cast<uint8_t>(f.rename->GetLastError());
        f.rename.reset();
        // The member may still hold the file for its last block a moment; a lost connection
        // is tried again as a block is.
        if ((code == TrovCore::SHARING_VIOLATION && f.attempts < 100) ||
            (code == TrovCore::COMMUNICATION_ERROR && f.attempts <= t.copyBlockRetries)) {
            f.redoDue = true;
            f.redoAt = now + std::chrono::milliseconds(code == TrovCore::SHARING_VIOLATION
                                                           ? t.copyCleanupPauseMs
                                                           : t.copyBlockRetryPauseMs);
            continue;
        }
        const FileRecord file = std::move(f.file);
        m_finishing.erase(it);
        uint8_t result = code;
        if (code == TrovCore::ALREADY_EXISTS && file.replace) {
            // A member that does not put a part file over its old name: one step at a time.
            lock.unlock();
            result = RenameIntoPlace(file);
            lock.lock();
        }
        if (result == TrovCore::SUCCESS)
            FileCompleted(file);
        else
            FinishFailed(lock, file, result);
        Wake();
        return true;
    }
    return false;
}

void CFileCopyObj::BeginRename(Finishing& f) {
    ++f.attempts;
    f.rename = std::make_unique<TrovCore::CRenameFileCommand>();
    f.rename->SetEndObserver([this](uint8_t) { Wake(); });
    f.rename->Begin(m_req.destIp, PortFor(m_req.destIp), f.file.target,
                    JobItemName(f.file.finalPath), 0, 0);
}

std::chrono::steady_clock::time_point CFileCopyObj::NextRedo() const {
    std::chrono::steady_clock::time_point next{};
    for (const auto& e : m_queue) {
        if (e->redoCommand != nullptr && (next == decltype(next){} || e->redoAt < next))
            next = e->redoAt;
    }
    for (const auto& f : m_finishing) {
        if (f->redoDue && (next == decltype(next){} || f->redoAt < next))
            next = f->redoAt;
    }
    return next;
}

void CFileCopyObj::FinishFailed(std::unique_lock<std::mutex>& lock, const FileRecord& file,
                                uint8_t code) {
    if (IsCancelled())
        return;  // the cancel clean-up deletes the part file with the others
    NoteFailure(code);
    lock.unlock();
    ShowError(code, false, true, code == kResultSourceChanged ? file.source : file.finalPath);
    lock.lock();
    GiveUpFile(lock, file.source, file.target);
}

uint8_t CFileCopyObj::RenameIntoPlace(const FileRecord& file) {
    if (m_nMode == 2)
        return RenameLocal(file);
    const TrovUtil::Timing& t = TrovUtil::Timings();
    HelperOptions opt = Options(m_req.destIp);
    const std::string name = JobItemName(file.finalPath);
    uint8_t code = TrovCore::SUCCESS;
    bool oldDeleted = false;
    for (int attempt = 1;; ++attempt) {
        code = RunRenameFile(m_req.destIp, file.target, name, opt);
        if (IsCancelled() || code == TrovCore::SUCCESS)
            return code;
        if (code == TrovCore::ALREADY_EXISTS && file.replace && !oldDeleted) {
            // A member that does not put a part file over its old name: the old file goes
            // first (no longer one step there).
            oldDeleted = true;
            const uint8_t deleted = RunDeleteFile(m_req.destIp, file.finalPath, kKindFile, opt);
            if (deleted == TrovCore::SUCCESS || deleted == TrovCore::NOT_FOUND)
                continue;
            return deleted;
        }
        // The member may still hold the file for its last block a moment; a lost connection
        // is tried again as a block is.
        const bool again = (code == TrovCore::SHARING_VIOLATION && attempt < 100) ||
                           (code == TrovCore::COMMUNICATION_ERROR && attempt <= t.copyBlockRetries);
        if (!again)
            return code;
        std::this_thread::sleep_for(std::chrono::milliseconds(
            code == TrovCore::SHARING_VIOLATION ? t.copyCleanupPauseMs : t.copyBlockRetryPauseMs));
    }
}

uint8_t CFileCopyObj::RenameLocal(const FileRecord& file) {
    // A file this PC received keeps its source's write time (set before it gets its name, so
    // the name never shows another time).
    FILETIME written{};
    if (LocalFileTimeToUtc(file.sourceWriteTime, written) &&
        TrovUtil::Fs::SetFileTimes(file.target, nullptr, &written) != 0)
        TROV_LOG_ERROR("copy job: the write time of %s could not be set", file.target.c_str());
    uint32_t err = TrovUtil::ERROR_SUCCESS;
    if (file.replace) {
        struct stat st {};
        if (::lstat(file.finalPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return TrovCore::NAME_IS_FOLDER;
        err = TrovUtil::Fs::CheckNotInUse(file.finalPath);
        if (err == TrovUtil::ERROR_FILE_NOT_FOUND || err == TrovUtil::ERROR_PATH_NOT_FOUND)
            err = TrovUtil::ERROR_SUCCESS;
        if (err == TrovUtil::ERROR_SUCCESS &&
            ::rename(file.target.c_str(), file.finalPath.c_str()) != 0)
            err = TrovUtil::Fs::ErrnoToWinErrorForPath(errno, file.finalPath);
    } else if (TrovUtil::CMisc::RenameDirOrFile(file.target, file.finalPath) == 0) {
        err = TrovUtil::Fs::LastError();
    }
    if (err == TrovUtil::ERROR_SUCCESS)
        return TrovCore::SUCCESS;
    TROV_LOG_ERROR("copy job: %s could not get its name %s (%u)", file.target.c_str(),
                   file.finalPath.c_str(), err);
    return TrovCore::MapSystemError(err);
}

void CFileCopyObj::FileCompleted(const FileRecord& file) {
    EraseFirst(m_createdTargets, file.target);
    EraseFirst(m_inProgress, file.source);
    m_delivered.push_back(file.finalPath);
}

uint8_t CFileCopyObj::DeleteTarget(const std::string& target, bool askAtLast) {
    const TrovUtil::Timing& t = TrovUtil::Timings();
    HelperOptions opt = Options(m_req.destIp);
    opt.cancel = nullptr;  // the clean-up runs although the job is cancelled
    uint8_t code = TrovCore::SUCCESS;
    for (int attempt = 1;; ++attempt) {
        code = RunDeleteFile(m_req.destIp, target, kKindFile, opt);
        if (code == TrovCore::SUCCESS || code == TrovCore::NOT_FOUND)
            return TrovCore::SUCCESS;
        if (code == TrovCore::COMMUNICATION_ERROR && attempt >= 10)
            break;  // the destination is gone: nothing more to do
        if (attempt >= 100) {
            if (askAtLast)
                code = DeleteFileRetry(m_req.destIp, target, kKindFile, true);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(t.copyCleanupPauseMs));
    }
    if (code != TrovCore::SUCCESS && code != TrovCore::NOT_FOUND)
        TROV_LOG_ERROR("copy job: the partial target %s could not be deleted (code %u)",
                       target.c_str(), code);
    return code;
}

bool CFileCopyObj::IsGivenUp(const std::string& source) const {
    return std::find(m_givenUp.begin(), m_givenUp.end(), source) != m_givenUp.end();
}

void CFileCopyObj::CancelCleanup(std::unique_lock<std::mutex>& lock) {
    TROV_LOG_INFO("CCopyFileDlg::Copy Cancel (job %llu, %zu blocks in flight)",
                  static_cast<unsigned long long>(Id()), m_queue.size());
    const uint32_t endWait = static_cast<uint32_t>(TrovUtil::Timings().copyBlockEndWaitMs);
    // Every target not complete: those of the blocks in flight and those created whose
    // blocks are not all in (a file between two blocks has none in flight at this moment).
    std::vector<std::string> targets;
    for (auto& e : m_queue) {
        for (TrovCore::CCopyFileCommand* cmd :
             {e->first.get(), static_cast<TrovCore::CCopyFileCommand*>(e->second.get())}) {
            if (cmd != nullptr && !cmd->IsEnded())
                cmd->EndJob(endWait);
        }
        if (std::find(targets.begin(), targets.end(), e->target) == targets.end())
            targets.push_back(e->target);
    }
    m_queue.clear();
    // Files being finished: their commands end; a part file renamed meanwhile is complete
    // (its delete below finds nothing).
    for (auto& f : m_finishing) {
        if (f->check)
            f->check->EndJob(endWait);
        if (f->rename)
            f->rename->EndJob(endWait);
    }
    m_finishing.clear();
    for (const std::string& target : m_createdTargets) {
        if (std::find(targets.begin(), targets.end(), target) == targets.end())
            targets.push_back(target);
    }
    m_createdTargets.clear();
    m_deleteList.clear();
    lock.unlock();
    // The destination's last writes of those blocks end meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(TrovUtil::Timings().copyCancelSettleMs));
    for (const std::string& target : targets)
        DeleteTarget(target, false);
    lock.lock();
}

}  // namespace TrovApp
