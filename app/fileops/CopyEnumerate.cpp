// The enumeration thread of a copy job: it walks the sources, creates each target on the
// destination (asking about conflicts, deriving a duplicate name when a file is copied onto
// itself, refusing files too large for a FAT32 destination) and queues the blocks of each
// file, at most ten in flight.
#include <algorithm>

#include "app/fileops/FileCopyObj.h"
#include "app/fileops/FileOpePaths.h"
#include "app/fileops/FolderListWalk.h"
#include "app/fileops/PartFiles.h"
#include "app/fileops/ResumeRecords.h"
#include "core/command/CreateFileCommand.h"
#include "core/command/GetFileCommand.h"
#include "core/command/GetFileListForCopyCommand.h"
#include "core/command/GetFilePropertyCommand.h"
#include "core/command/PutFileCommand.h"
#include "core/handlers/PartName.h"
#include "core/protocol/Codes.h"
#include "util/log/Logger.h"
#include "util/text/TextCatalogue.h"

namespace TrovApp {

namespace {
constexpr uint32_t kTextDuplicateSuffix = 10402;
constexpr uint8_t kKindFile = TrovCore::StFileProperty::KIND_FILE;
constexpr uint8_t kKindFolder = TrovCore::StFileProperty::KIND_FOLDER;
constexpr int64_t kNoHandle = -1;  // low 32 bits all ones: the file is opened by its path
// Files of this size or more cannot live on FAT32.
constexpr uint64_t kFat32Limit = 0x100000000ull;

// "name.ext" -> "name" and ".ext" (a leading dot is part of the name).
void SplitName(const std::string& item, std::string& name, std::string& ext) {
    // rfind takes the last dot, so "a.tar.gz" splits into "a.tar" and ".gz", while ".profile"
    // keeps its whole text as the name and gets an empty extension.
    const size_t dot = item.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        name = item;
        ext.clear();
    } else {
        name = item.substr(0, dot);
        ext = item.substr(dot);
    }
}
}  // namespace

// Both conditions must hold: a file of 4294967295 bytes passes on any file system, and the name is
// compared exactly, so only the string "FAT32" triggers the refusal.
bool CFileCopyObj::TooLargeFor(const std::string& fileSystem, uint64_t size) {
    return size >= kFat32Limit && fileSystem == "FAT32";
}

// Sources are handled one after another in request order, and a cancel stops before the next
// source starts. The done flag is set even after a cancel, because the deletion thread ends only
// when it reads this flag, under the same lock, with an empty delete list.
void CFileCopyObj::EnumerateSources() {
    for (const std::string& original : m_req.sources) {
        if (IsCancelled())
            break;
        // In mode 1 the sources are made absolute on this PC before any separators are trimmed.
        std::string source = m_nMode == 1 ? MakeLocalAbsolute(Env(), original) : original;
        source = TrimTrailingSeparators(source);
        TROV_LOG_INFO("copy source: %s", source.c_str());
        TROV_LOG_INFO("copy destination: %s", m_req.destIp.c_str());
        CopySource(source);
    }
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        m_bEnumerationDone = true;
    }
    // Any thread waiting in WaitForWake re-checks its state and can see the flag.
    Wake();
}

// Different members never share a path. On this PC both sides are made absolute first, so two
// spellings of one local path still match. Elsewhere only trailing separators are ignored, and the
// comparison is an exact, case-sensitive string match.
bool CFileCopyObj::SamePath(const std::string& a, const std::string& b) const {
    if (m_req.sourceIp != m_req.destIp)
        return false;
    if (IsThisPc(Env(), m_req.sourceIp))
        return MakeLocalAbsolute(Env(), a) == MakeLocalAbsolute(Env(), b);
    return TrimTrailingSeparators(a) == TrimTrailingSeparators(b);
}

void CFileCopyObj::CopySource(const std::string& source) {
    // This shown folder is what ItemStarted and the questions display until a batch overwrites it
    // for each of its files.
    m_strShownSourceFolder = ShownPath(m_req.sourceIp, JobParentFolder(source));
    uint8_t kind = 0;
    const uint8_t code = GetFileTypeRetry(m_req.sourceIp, source, kind);
    if (IsCancelled())
        return;
    if (code != TrovCore::SUCCESS) {
        NoteFailure(code);
        return;
    }
    if (kind == kKindFolder) {
        CopyFolder(source);
        return;
    }
    // With targetIsPath the destination is the file's own new path. Otherwise the source's item
    // name is joined under the destination folder.
    std::string target = m_req.targetIsPath
                             ? m_req.destination
                             : JoinJobPath(m_req.destination, "\\" + JobItemName(source));
    // On a copy onto itself, DuplicateName rewrites the target. If it fails through an error or a
    // cancel, this source is left out.
    if (SamePath(source, target) && !DuplicateName(target, false))
        return;
    CopyOneFile(source, target);
}

// The whole tree comes back from one list command. The target folder is made before any content,
// and on a move it enters the delete list before its contents do, which the deletion thread relies
// on.
void CFileCopyObj::CopyFolder(const std::string& source) {
    TrovCore::CGetFileListForCopyCommand list;
    uint8_t code = GetFileListForCopyRetry(m_req.sourceIp, source, list);
    if (IsCancelled())
        return;
    if (code != TrovCore::SUCCESS) {
        NoteFailure(code);
        return;
    }
    std::string targetFolder = m_req.targetIsPath
                                   ? m_req.destination
                                   : JoinJobPath(m_req.destination, "\\" + JobItemName(source));
    if (SamePath(source, targetFolder) && !DuplicateName(targetFolder, true))
        return;
    // If the folder is skipped, fails or is cancelled, nothing below it is copied and no delete
    // entry is added, so the source stays.
    if (CreateTarget(targetFolder, kKindFolder, 0) != TrovCore::SUCCESS)
        return;
    if (m_req.move) {
        std::lock_guard<std::mutex> guard(m_queueLock);
        m_deleteList.push_back({DeleteKind::Folder, source});
    }
    // Files are copied in batches: the commands for their properties and part files run side
    // by side instead of one file after another.
    std::vector<PendingFile> batch;
    CFolderListWalk::Actions actions;
    // Each file goes into the batch with its source, its target and the folder it shows. The batch
    // is flushed every kPrepareBatch files, so a cancel or a question holds back at most one
    // batch.
    actions.file = [&](const std::string& rel, const std::string& name) {
        batch.push_back({JoinJobPath(source, rel + name), JoinJobPath(targetFolder, rel + name),
                         ShownPath(m_req.sourceIp, JoinJobPath(source, rel))});
        if (batch.size() >= kPrepareBatch)
            PrepareFiles(batch);
        return true;  // a failed file does not stop the walk (a cancel does)
    };
    actions.folder = [&](const std::string& rel) {
        std::string folder = JoinJobPath(targetFolder, rel);
        if (CreateTarget(folder, kKindFolder, 0) != TrovCore::SUCCESS)
            return false;  // everything below it is left out
        if (m_req.move) {
            std::lock_guard<std::mutex> guard(m_queueLock);
            m_deleteList.push_back({DeleteKind::Folder, JoinJobPath(source, rel)});
        }
        // The wake is sent even when no delete entry was added, so other threads re-examine their
        // state.
        Wake();
        return true;
    };
    actions.stop = [this] { return IsCancelled(); };
    const auto walked =
        CFolderListWalk::Walk(list.GetFileListData(), list.GetFileListDataLen(), actions);
    // Whatever remains in the batch is sent after the walk, also after a cancel or a malformed
    // list. PrepareFiles stops at the cancel itself.
    PrepareFiles(batch);
    // Files listed before the bad spot were still copied; the job only records a general failure.
    if (walked == CFolderListWalk::Result::Malformed) {
        TROV_LOG_ERROR("copy job: the folder list of %s is malformed", source.c_str());
        NoteFailure(TrovCore::GENERAL_ERROR);
    }
}

// The names tried are name+suffix+ext, then name+suffix+" (2)"+ext, then " (3)", and so on. The
// first one the destination reports as absent replaces target. The loop ends only on a free name,
// a failed check or a cancel.
bool CFileCopyObj::DuplicateName(std::string& target, bool folder) {
    const std::string suffix = TrovUtil::LoadText(kTextDuplicateSuffix);
    const std::string parent = JobParentFolder(target);
    std::string name = JobItemName(target);
    std::string ext;
    if (!folder)
        SplitName(JobItemName(target), name, ext);
    for (uint32_t n = 1; !IsCancelled(); ++n) {
        std::string candidate = name + suffix;
        if (n > 1)
            candidate += " (" + std::to_string(n) + ")";
        candidate = JoinJobPath(parent.empty() ? std::string() : parent, "\\" + candidate + ext);
        bool exists = false;
        const uint8_t code = CheckFileExistRetry(m_req.destIp, candidate, exists);
        if (IsCancelled())
            return false;
        if (code != TrovCore::SUCCESS) {
            NoteFailure(code);
            return false;  // this source is skipped
        }
        if (!exists) {
            target = candidate;
            return true;
        }
    }
    return false;
}

// A single file travels the same batched path as the files of a folder. The result is always true
// and CopySource ignores it.
bool CFileCopyObj::CopyOneFile(const std::string& source, const std::string& target) {
    std::vector<PendingFile> one{{source, target, m_strShownSourceFolder}};
    PrepareFiles(one);
    return true;
}

bool CFileCopyObj::FitsDestination(const std::string& source, const std::string& target,
                                   const TrovCore::StFileProperty& property) {
    // Below 4 GiB the destination's file system is never queried. A failed query also lets the
    // file through.
    if (property.size < kFat32Limit)
        return true;
    std::string fileSystem;
    const uint8_t code =
        RunGetFileSystem(m_req.destIp, JobParentFolder(target), fileSystem, Options(m_req.destIp));
    if (code != TrovCore::SUCCESS || !TooLargeFor(fileSystem, property.size))
        return true;
    TROV_LOG_ERROR("copy job: %s is too large for the FAT32 destination", source.c_str());
    // When skip-all is set, no question is asked. A false result from AskTooLarge means the job
    // was cancelled, so the file is not counted as skipped.
    if (!m_bSkipAllFat32 && !AskTooLarge(source))
        return false;  // cancelled
    BytesSkipped(property.size);
    ++m_nSkipped;
    return false;
}

// The work runs in three passes over the batch. First, every property command is begun at once.
// Second, each is waited for in order, and its file gets its final name, a resumed part or a begun
// create. Third, each create is waited for and its blocks are queued. The batch is emptied so the
// caller can refill it.
void CFileCopyObj::PrepareFiles(std::vector<PendingFile>& batch) {
    struct Prepared {
        PendingFile file;
        std::unique_ptr<TrovCore::CGetFilePropertyCommand> property;
        TrovCore::StFileProperty record;
        std::string finalPath;
        bool replace = false;
        std::string part;
        std::unique_ptr<TrovCore::CCreateFileCommand> create;
    };
    std::vector<Prepared> files(batch.size());
    for (size_t i = 0; i < batch.size(); ++i) {
        files[i].file = std::move(batch[i]);
        files[i].property = std::make_unique<TrovCore::CGetFilePropertyCommand>();
        files[i].property->Begin(m_req.sourceIp, PortFor(m_req.sourceIp), files[i].file.source, 0,
                                 0);
    }
    batch.clear();
    // The properties; then the final names (a question may come) and the part files.
    for (Prepared& p : files) {
        // The wait ends early on cancel. Property commands not yet waited for are destroyed in the
        // third pass.
        p.property->WaitDone(TrovCore::CCommand::kWaitForever, &CancelFlagRef());
        if (IsCancelled())
            break;
        uint8_t code = static_cast<uint8_t>(p.property->GetLastError());
        p.record = p.property->GetFileProperty();
        p.property.reset();
        // A batched query that failed is repeated alone, with its retries.
        if (code != TrovCore::SUCCESS)  // asked about, as one command on its own
            code = GetFilePropertyRetry(m_req.sourceIp, p.file.source, p.record);
        if (IsCancelled())
            break;
        if (code != TrovCore::SUCCESS) {
            NoteFailure(code);
            continue;
        }
        // Questions about this file show its own source folder.
        m_strShownSourceFolder = p.file.shownFolder;
        p.finalPath = p.file.target;
        // A file that is too large, or a conflict answered with skip or cancel, drops the file
        // before any part file exists.
        if (!FitsDestination(p.file.source, p.file.target, p.record) ||
            !DecideFinalName(p.finalPath, p.replace))
            continue;
        std::set<uint64_t> arrived;
        // A resumed file already has its part file, so its missing blocks are queued at once and
        // no create is begun.
        if (FindResumable(p.file.source, p.finalPath, p.replace, p.record, p.part, arrived)) {
            QueueBlocks(p.file.source, p.part, p.finalPath, p.replace, p.record, arrived);
            continue;
        }
        if (IsCancelled())
            break;
        p.part = JoinJobPath(JobParentFolder(p.finalPath),
                             "\\" + TrovCore::MakePartName(JobItemName(p.finalPath), p.replace));
        // This PC's own part file is noted before it exists, so that a kill never leaves one
        // that nobody clears.
        if (m_nMode == 2)
            RecordLocalPart(Env().partJournal, MakeLocalAbsolute(Env(), p.part));
        p.create = std::make_unique<TrovCore::CCreateFileCommand>();
        // The part file is created at the source's full size, without waiting, alongside the other
        // creates of the batch.
        p.create->Begin(m_req.destIp, PortFor(m_req.destIp), 0, 0, kKindFile, p.record.size, p.part,
                        0, 0);
    }
    // Each part file as it is made, then the file's blocks. Every create is waited for, also
    // after a cancel, so that each part file made is known to the clean-up.
    for (Prepared& p : files) {
        p.property.reset();
        if (!p.create)
            continue;
        p.create->WaitDone(TrovCore::CCommand::kWaitForever);
        uint8_t code = static_cast<uint8_t>(p.create->GetLastError());
        p.create.reset();
        // Every part file that was made is recorded, also after a cancel, so the clean-up can find
        // it.
        if (code == TrovCore::SUCCESS) {
            std::lock_guard<std::mutex> guard(m_queueLock);
            m_createdTargets.push_back(p.part);
        }
        if (IsCancelled())
            continue;
        // A name taken meanwhile, a full disk, ...: made again on its own, with the question.
        if (code != TrovCore::SUCCESS)
            code = CreatePart(p.finalPath, p.replace, p.record.size, p.part);
        if (code == TrovCore::SUCCESS && !IsCancelled())
            QueueBlocks(p.file.source, p.part, p.finalPath, p.replace, p.record);
    }
}

void CFileCopyObj::QueueBlocks(const std::string& source, const std::string& target,
                               const std::string& finalPath, bool replace,
                               const TrovCore::StFileProperty& property,
                               const std::set<uint64_t>& arrived) {
    const uint64_t size = property.size;
    // An empty file still gets one block. A size of 2.5 times kBlockSize gives 3 blocks.
    const uint64_t blocks = size == 0 ? 1 : (size + kBlockSize - 1) / kBlockSize;
    // A file of several blocks can be continued after an interruption: its part file and each
    // block that arrives are recorded.
    if (blocks > 1 && arrived.empty())
        RecordResumeFile(Env().resumeRecords, m_req.destIp, target, finalPath,
                         {m_req.sourceIp, source, size, property.lastWriteTime});
    uint64_t skippedBytes = 0;
    // Blocks that already arrived count as done. With size 2.5×kBlockSize and arrived {2}, the
    // last block adds min(kBlockSize, 0.5×kBlockSize), which is half a block.
    for (uint64_t i : arrived)
        skippedBytes += std::min<uint64_t>(kBlockSize, size - i * kBlockSize);
    BytesDone(skippedBytes);
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        // While its source is listed here, the deletion thread neither deletes the file nor
        // empties a folder holding it.
        m_inProgress.push_back(source);
        FileRecord record;
        record.source = source;
        record.target = target;
        record.finalPath = finalPath;
        record.replace = replace;
        record.blocks = blocks;
        record.blocksLeft = blocks - arrived.size();
        record.sourceSize = size;
        record.sourceWriteTime = property.lastWriteTime;
        if (record.blocksLeft == 0)
            StartFinishing(std::move(record));  // only its name was missing
        else
            m_files.push_back(std::move(record));
    }
    uint64_t index = 0;
    while (index < blocks && arrived.count(index) != 0)
        ++index;
    bool givenUp = false;
    while (!IsCancelled()) {
        // The count is read before the state is checked, so a wake that comes between the check
        // and the wait is not lost.
        const uint64_t seen = WakeCount();
        bool queued = false;
        {
            std::lock_guard<std::mutex> guard(m_queueLock);
            givenUp = IsGivenUp(source);
            if (givenUp || IsCancelled())
                break;
            // At most kBlocksInFlight blocks of all files wait in the queue, and nothing is added
            // while kFinishingInFlight files are finishing. Already-arrived indices are stepped
            // over.
            while (m_queue.size() < kBlocksInFlight && m_finishing.size() < kFinishingInFlight &&
                   index < blocks) {
                const uint64_t offset = index * kBlockSize;
                const uint32_t length =
                    static_cast<uint32_t>(std::min<uint64_t>(kBlockSize, size - offset));
                m_queue.push_back(MakeBlock(source, target, offset, length));
                ++index;
                while (index < blocks && arrived.count(index) != 0)
                    ++index;
                queued = true;
            }
        }
        if (queued)
            Wake();
        // If every block was already present, the loop passes once, queues nothing and ends here.
        if (index == blocks)
            break;
        WaitForWake(seen);
    }
    // The entry is added only if all blocks were queued. Giving up is checked again under the
    // lock, because the file may have been given up after the loop.
    if (m_req.move && index == blocks && !givenUp) {
        std::lock_guard<std::mutex> guard(m_queueLock);
        // Deleted once every block has arrived (the deletion thread checks).
        if (!IsGivenUp(source))
            m_deleteList.push_back({DeleteKind::File, source});
    }
    Wake();
}

// In mode 1 a put sends a local file, and in mode 2 a get writes into the local target. Any other
// mode pairs a get into its own buffer with a put that is only initialised here. Each command's
// end wakes the waiting threads.
std::unique_ptr<CFileCopyObj::BlockEntry> CFileCopyObj::MakeBlock(const std::string& source,
                                                                  const std::string& target,
                                                                  uint64_t offset,
                                                                  uint32_t length) {
    auto entry = std::make_unique<BlockEntry>();
    entry->source = source;
    entry->target = target;
    auto wake = [this](uint8_t) { Wake(); };
    if (m_nMode == 1) {
        auto put = std::make_unique<TrovCore::CPutFileCommand>();
        put->SetEndObserver(wake);
        put->Begin(m_req.destIp, PortFor(m_req.destIp), source, target, kNoHandle, kNoHandle,
                   offset, length, 0, 0);
        entry->first = std::move(put);
    } else if (m_nMode == 2) {
        auto get = std::make_unique<TrovCore::CGetFileCommand>();
        get->SetEndObserver(wake);
        get->Begin(m_req.sourceIp, PortFor(m_req.sourceIp), source, target, kNoHandle, kNoHandle,
                   offset, length, 0, 0);
        entry->first = std::move(get);
    } else {
        auto get = std::make_unique<TrovCore::CGetFileCommand>();
        get->SetEndObserver(wake);
        get->Begin(m_req.sourceIp, PortFor(m_req.sourceIp), source, std::string(), kNoHandle,
                   kNoHandle, offset, length, 0, 0);
        auto put = std::make_unique<TrovCore::CPutFileCommand>();
        put->SetEndObserver(wake);
        // The put sends the get's buffer on, once the get has filled it.
        put->Init(m_req.destIp, PortFor(m_req.destIp), get->GetFileData(), target, kNoHandle,
                  offset, length, 0, 0);
        entry->first = std::move(get);
        entry->second = std::move(put);
    }
    return entry;
}

}  // namespace TrovApp
