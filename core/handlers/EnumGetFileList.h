// TrovCore::CEnumGetFileList: the collector of a GetFileListForCopy request. Its thread walks
// a folder tree (each folder before its contents, links never followed) and appends one
// compact entry per file or folder to a buffer that the handler sends on while the walk goes
// on:
//   depth u8 (1 = directly in the folder), kind u8 (2 folder, 1 file), name length u32 (bytes),
//   name (UTF-16LE, no terminator)
// The totals (bytes of all files, folders, files) are counted before an entry is appended, so
// a part that carries the last bytes of the list also carries the final totals.
//
// Names that no wire path can name (a backslash in them) are left out with everything below
// them, and logged. A tree deeper than 255 levels, or a list over MAX_LIST_BYTES, ends the
// walk with a failure code instead of a list the client would misread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/fs/EnumFiles.h"

namespace TrovCore {

class CEnumGetFileList : public TrovUtil::CEnumFiles,
                         public std::enable_shared_from_this<CEnumGetFileList> {
public:
    static constexpr uint32_t BUF_INCRE = 1048576;               // growth step of the list
    static constexpr uint32_t MAX_LIST_BYTES = 1024u * 1048576;  // longest list served

    explicit CEnumGetFileList(std::string folder);
    ~CEnumGetFileList() override;

    // Starts the walk on a thread of its own; false when the thread cannot be started.
    bool Start();
    // Sets the stop flag and waits up to waitMs for the walk to end. A walk still running
    // then (a stalled file system) finishes on its own; the collector lives until it has.
    void Stop(int64_t waitMs);

    bool IsDone() const { return m_bDone.load(std::memory_order_acquire); }
    // 0, or the wire code the request fails with (the walk is then over).
    uint8_t Failure() const { return m_byFailure.load(); }
    // Waits up to waitMs until the list is longer than pos or the walk is over.
    void WaitForMore(uint64_t pos, int64_t waitMs);
    // Copies up to max list bytes from pos; returns how many.
    uint32_t CopyFrom(uint64_t pos, uint8_t* out, uint32_t max);

    uint64_t TotalSize() const { return m_ullTotalSize.load(); }
    uint32_t FolderCount() const { return m_nFolderCount.load(); }
    uint32_t FileCount() const { return m_nFileCount.load(); }

    int Handle(TrovUtil::WIN32_FIND_DATAW* entry, unsigned int level) override;

private:
    bool Append(uint8_t depth, uint8_t kind, const std::string& utf16le);
    void Fail(uint8_t code);

    std::string m_strFolder;
    int m_bStop = 0;  // read by the walk through std::atomic_ref
    std::thread m_thread;
    std::atomic<bool> m_bDone{false};
    std::atomic<uint8_t> m_byFailure{0};
    std::atomic<uint64_t> m_ullTotalSize{0};
    std::atomic<uint32_t> m_nFolderCount{0};
    std::atomic<uint32_t> m_nFileCount{0};
    unsigned int m_nSkipBelow = 0;  // leave out entries deeper than this (0: none)

    std::mutex m_lock;  // guards m_list
    std::condition_variable m_changed;
    std::vector<uint8_t> m_list;
};

}  // namespace TrovCore
