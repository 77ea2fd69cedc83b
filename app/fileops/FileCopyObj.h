// CFileCopyObj: the copy and move job. It copies or moves files and folders from one member
// to another or within one (this PC included): it counts the sources, checks the
// destination's free space, creates each target (asking about conflicts), and moves the data
// in 4 MiB blocks with up to ten block commands in flight, each on its own connection.
//
// Three threads work on a transfer: the enumeration thread walks the sources, creates the
// targets and queues the blocks; the collection thread completes, re-runs or gives up the
// blocks as their commands end; the deletion thread (move only) deletes each source once all
// of its blocks have arrived, and each source folder once it is empty. The threads sleep on
// a condition the block commands signal as they end; nothing polls.
//
// Modes: 1 upload (this PC to a member: puts read the local file), 2 download (a member to
// this PC, or within this PC: gets write the local file), 3 relay (between two other members
// or within one: a get fetches the block into memory and a put sends the same bytes on).
//
// Every file is written under a hidden part name in its target's folder
// (".NAME.quillora-part-XXXXXX", core/handlers/PartName.h) and gets its final name only once
// its last block has arrived and its source was found unchanged; "Replace" puts it over the
// old file at that moment. So whatever ends a copy (an error, cancel, a killed program or
// member) no half-written file is ever under a final name, and a replaced file stays as it was
// until its copy is complete. A move deletes a source only after its file got its name.
//
// A file that fails is given up: its blocks leave the queue and its part file is deleted.
// Cancel ends the blocks in flight and deletes the part files of every file not finished;
// files that got their final name stay.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/fileops/FileOpeObj.h"

namespace TrovCore {
class CCopyFileCommand;
class CCreateFileCommand;
class CGetFileCommand;
class CGetFilePropertyCommand;
class CPutFileCommand;
class CRenameFileCommand;
}  // namespace TrovCore

namespace TrovApp {

// The answer of the file-exists question, kept for the rest of a job (apply to all) or, for
// the jobs of one send to several members, shared by all of them.
struct FileDecision {
    Answer answer = Answer::None;  // None: ask
    bool applyToAll = false;
};

// A file decision shared between jobs (the send to several members).
struct SharedFileDecision {
    std::mutex lock;
    FileDecision decision;
};

struct CopyRequest {
    std::string sourceIp;
    std::vector<std::string> sources;  // paths on the source member
    std::string destIp;
    std::string destination;    // folder, or the exact target path with targetIsPath
    bool targetIsPath = false;  // one source file written to exactly destination
    bool move = false;
    std::string displayName;  // the member the job works for (captions), may be empty
    // Set by the send to several members: the replace answer is not offered, and the file
    // decision is shared with the other jobs of that send.
    std::shared_ptr<SharedFileDecision> sharedDecision;
    // A file whose interrupted copy left the part file of the same source continues from it
    // without a question (`cp --continue`); otherwise the conflict question offers it.
    bool resume = false;
};

class CFileCopyObj : public CFileOpeObj {
public:
    static constexpr uint32_t kBlockSize = 0x400000;  // 4 MiB
    static constexpr size_t kBlocksInFlight = 10;
    // Files whose properties and part files are asked for at once (their commands run side
    // by side), and files being finished (source check, rename) at once.
    static constexpr size_t kPrepareBatch = 16;
    static constexpr size_t kFinishingInFlight = 16;

    CFileCopyObj(const FileOpeEnv& env, CopyRequest request);
    ~CFileCopyObj() override;

    void Run() override;
    bool TouchesLocalDrive() const override;
    void Cancel() override;

    // 1 upload, 2 download, 3 relay (chosen from the two addresses).
    int Mode() const { return m_nMode; }
    static int ChooseMode(const FileOpeEnv& env, const std::string& sourceIp,
                          const std::string& destIp);
    // A file of size bytes cannot be written to a volume of that file system (FAT32 holds
    // files below 4 GiB).
    static bool TooLargeFor(const std::string& fileSystem, uint64_t size);

protected:
    void DescribeEnd(JobEnd& end) const override;

private:
    struct BlockEntry {
        std::unique_ptr<TrovCore::CCopyFileCommand> first;
        std::unique_ptr<TrovCore::CPutFileCommand> second;  // relay only: sends the get's bytes on
        bool secondStarted = false;
        std::string source;  // the source file of the block
        std::string target;  // its target file on the destination
        // A command lost to a communication failure runs again at redoAt.
        TrovCore::CCopyFileCommand* redoCommand = nullptr;
        std::chrono::steady_clock::time_point redoAt{};
    };
    // A file whose blocks are queued: how many are still to arrive.
    struct FileRecord {
        std::string source;
        std::string target;     // the part file the blocks are written to
        std::string finalPath;  // the name it gets when it is complete
        bool replace = false;   // it takes the place of an existing file of that name
        uint64_t blocks = 0;
        uint64_t blocksLeft = 0;
        uint64_t sourceSize = 0;
        uint64_t sourceWriteTime = 0;  // the source's last write (a member's local FILETIME)
    };
    // A file whose blocks have all arrived: its source is checked, then it is renamed; both
    // commands run on their own threads while the collection goes on.
    struct Finishing {
        FileRecord file;
        std::unique_ptr<TrovCore::CGetFilePropertyCommand> check;
        std::unique_ptr<TrovCore::CRenameFileCommand> rename;
        int attempts = 0;
        std::chrono::steady_clock::time_point redoAt{};  // a rename to try again then
        bool redoDue = false;
    };
    // A file of a folder walk waiting for its properties and part file.
    struct PendingFile {
        std::string source;
        std::string target;
        std::string shownFolder;
    };
    enum class DeleteKind : uint8_t { File = 1, Folder = 2 };
    struct DeleteEntry {
        DeleteKind kind;
        std::string path;
    };
    using QueueIt = std::list<std::unique_ptr<BlockEntry>>::iterator;

    // FileCopyObj.cpp: counting, free space, wake-ups.
    bool CountSources();
    bool CheckFreeSpace();
    void Wake();
    uint64_t WakeCount();
    // Sleeps until a wake-up after seen, cancel, the safety limit or until (when set).
    void WaitForWake(uint64_t seen, std::chrono::steady_clock::time_point until = {});
    std::string ShownPath(const std::string& ip, const std::string& path) const;
    uint32_t PortFor(const std::string& ip) const;

    // CopyEnumerate.cpp: the enumeration thread.
    void EnumerateSources();
    void CopySource(const std::string& source);
    void CopyFolder(const std::string& source);
    bool CopyOneFile(const std::string& source, const std::string& target);
    // Copies the files of a batch: their properties and part files are asked for side by
    // side, then their blocks are queued in order.
    void PrepareFiles(std::vector<PendingFile>& batch);
    // A file too large for a FAT32 destination: false when it is not copied (skipped or
    // cancelled).
    bool FitsDestination(const std::string& source, const std::string& target,
                         const TrovCore::StFileProperty& property);
    // The final name of a file: asks when it exists (not in a folder this job made); false
    // when the file is not copied (skipped, cancelled, failed).
    bool DecideFinalName(std::string& finalPath, bool& replace);
    bool UniqueFinalName(std::string& finalPath);
    // Creates the part file of finalPath; its path in part.
    uint8_t CreatePart(const std::string& finalPath, bool replace, uint64_t size,
                       std::string& part);
    bool SamePath(const std::string& a, const std::string& b) const;
    bool DuplicateName(std::string& target, bool folder);
    void QueueBlocks(const std::string& source, const std::string& part,
                     const std::string& finalPath, bool replace,
                     const TrovCore::StFileProperty& property,
                     const std::set<uint64_t>& arrived = {});
    // The part file of an interrupted copy of the same source to finalPath, whole as far as
    // its recorded blocks go: true with part and arrived when the copy continues from it
    // (asked unless the request says so); a part file that cannot be continued is deleted.
    bool FindResumable(const std::string& source, const std::string& finalPath, bool replace,
                       const TrovCore::StFileProperty& property, std::string& part,
                       std::set<uint64_t>& arrived);
    void StartFinishing(FileRecord file);
    std::unique_ptr<BlockEntry> MakeBlock(const std::string& source, const std::string& target,
                                          uint64_t offset, uint32_t length);

    // CopyTargets.cpp: creating targets and the questions about them.
    uint8_t CreateTarget(std::string& path, uint8_t kind, uint64_t size);
    Answer AskFileExists(const std::string& path);
    Answer AskFolderExists(const std::string& path);
    bool AskTooLarge(const std::string& source);  // false: cancelled

    // CopyCollect.cpp: the collection thread (all under the queue lock unless said).
    void CollectBlocks();
    bool ScanOnce(std::unique_lock<std::mutex>& lock);
    void HandleFailure(std::unique_lock<std::mutex>& lock, QueueIt it,
                       TrovCore::CCopyFileCommand* failed, uint8_t code);
    void GiveUpFile(std::unique_lock<std::mutex>& lock, const std::string& source,
                    const std::string& target);
    void CompleteBlock(std::unique_lock<std::mutex>& lock, QueueIt it);
    // Moves the finishing files on; true when one of them was done with (the list changed).
    bool FinishOnce(std::unique_lock<std::mutex>& lock);
    void BeginRename(Finishing& f);
    void FinishFailed(std::unique_lock<std::mutex>& lock, const FileRecord& file, uint8_t code);
    // The earliest moment a rename is to be tried again (none: {}).
    std::chrono::steady_clock::time_point NextRedo() const;
    // Gives the complete part file its final name (over the old file for a replace).
    uint8_t RenameIntoPlace(const FileRecord& file);
    uint8_t RenameLocal(const FileRecord& file);
    void FileCompleted(const FileRecord& file);
    void CancelCleanup(std::unique_lock<std::mutex>& lock);
    // Deletes a partial target (not under the lock), trying again while it is in use.
    uint8_t DeleteTarget(const std::string& target, bool askAtLast);
    bool IsGivenUp(const std::string& source) const;

    // CopyMoveDelete.cpp: the deletion thread.
    void DeleteMovedSources();
    bool DeletePass();
    bool SourceRunning(const std::string& source) const;
    bool SomethingPendingIn(const std::string& folder) const;

    CopyRequest m_req;
    int m_nMode = 3;
    std::string m_strShownSourceFolder;  // enumeration thread only

    // Guarded by m_queueLock (the three threads share them).
    std::mutex m_queueLock;
    std::list<std::unique_ptr<BlockEntry>> m_queue;
    std::vector<std::string> m_createdTargets;  // files created, not yet complete or given up
    std::vector<std::string> m_inProgress;      // sources with blocks to arrive
    std::vector<FileRecord> m_files;
    std::list<std::unique_ptr<Finishing>> m_finishing;
    std::string m_strAbortedSource;
    std::vector<std::string> m_givenUp;
    std::list<DeleteEntry> m_deleteList;
    std::vector<std::string> m_delivered;  // complete targets: files and created folders
    bool m_bEnumerationDone = false;

    // Wake-ups: a block command ended, the enumeration queued or finished, cancel.
    std::mutex m_wakeLock;
    std::condition_variable m_wake;
    uint64_t m_nWakeCount = 0;

    // Enumeration thread only.
    bool m_bSkipAllFat32 = false;
    std::vector<std::string> m_freshFolders;  // folders this job made: nothing in them to ask
    FileDecision m_fileDecision;
    FileDecision m_folderDecision;
    std::atomic<uint32_t> m_nSkipped{0};
};

}  // namespace TrovApp
