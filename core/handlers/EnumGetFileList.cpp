// The folder-tree collector of GetFileListForCopy.
#include "core/handlers/EnumGetFileList.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "core/protocol/Codes.h"
#include "core/protocol/PacketData.h"
#include "util/context/ThreadContext.h"
#include "util/log/Logger.h"
#include "util/text/Utf.h"

namespace TrovCore {

// Reserves one growth step at once, so the first appends do not reallocate.
CEnumGetFileList::CEnumGetFileList(std::string folder) : m_strFolder(std::move(folder)) {
    m_list.reserve(BUF_INCRE);
}

// The walk thread holds a shared_ptr to the collector, so the last reference may be dropped on
// that thread itself. A thread cannot join itself, so it detaches there instead.
CEnumGetFileList::~CEnumGetFileList() {
    if (!m_thread.joinable())
        return;
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();  // the walk's own last reference: it is ending right now
    else
        m_thread.join();
}

bool CEnumGetFileList::Start() {
    try {
        // The thread keeps the collector alive; the handler may let go of it first.
        std::shared_ptr<CEnumGetFileList> self = shared_from_this();
        m_thread = TrovUtil::StartThread([self] {
            // Run comes from CEnumFiles and calls Handle for each entry; the collector passes its
            // stop flag, which Stop and Fail set.
            self->Run(self->m_strFolder, 1, 0, self->m_bStop);
            {
                // m_bDone is set under the lock, so a waiter that has just tested its predicate
                // cannot miss the notify.
                std::lock_guard<std::mutex> lock(self->m_lock);
                self->m_bDone.store(true, std::memory_order_release);
            }
            self->m_changed.notify_all();
        });
    } catch (const std::system_error& e) {
        // A failed thread start surfaces as std::system_error. The walk then never runs, and the
        // caller gets false.
        TROV_LOG_ERROR("%s%d", "CEnumGetFileList thread:", e.code().value());
        return false;
    }
    return true;
}

void CEnumGetFileList::Stop(int64_t waitMs) {
    // m_bStop is a plain int shared with the walk, so it is written through atomic_ref.
    std::atomic_ref<int>(m_bStop).store(1);
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // Waits until the walk is done or waitMs has passed; the predicate also guards against
        // spurious wakeups.
        m_changed.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return IsDone(); });
    }
    if (!m_thread.joinable())
        return;
    if (IsDone()) {
        m_thread.join();
    } else {
        TROV_LOG_ERROR("%s", "CEnumGetFileList: walk still running; left to end on its own");
        // The detached thread still holds its shared_ptr, so the collector lives on until the walk
        // ends.
        m_thread.detach();
    }
}

void CEnumGetFileList::WaitForMore(uint64_t pos, int64_t waitMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    // Wakes on any append or at the end of the walk; pos is the byte offset the caller has already
    // consumed.
    m_changed.wait_for(lock, std::chrono::milliseconds(waitMs),
                       [&] { return IsDone() || m_list.size() > pos; });
}

uint32_t CEnumGetFileList::CopyFrom(uint64_t pos, uint8_t* out, uint32_t max) {
    std::lock_guard<std::mutex> lock(m_lock);
    // A position at or past the end copies nothing, which also covers an empty list.
    if (pos >= m_list.size())
        return 0;
    const uint64_t avail = m_list.size() - pos;
    // With 100 bytes left from pos and max 64, 64 bytes are copied; with 30 left, 30 are copied.
    const uint32_t n = avail < max ? static_cast<uint32_t>(avail) : max;
    std::copy_n(m_list.data() + pos, n, out);
    return n;
}

// Records the wire code and asks the walk to stop; the handler reads the code through Failure.
void CEnumGetFileList::Fail(uint8_t code) {
    m_byFailure = code;
    std::atomic_ref<int>(m_bStop).store(1);
}

bool CEnumGetFileList::Append(uint8_t depth, uint8_t kind, const std::string& utf16le) {
    // Each entry is a 6-byte head (depth, kind, u32 name length) followed by the name bytes.
    const size_t need = 6 + utf16le.size();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The check runs under the lock. An entry that would push the list over MAX_LIST_BYTES is
        // refused whole and never cut.
        if (m_list.size() + need > MAX_LIST_BYTES)
            return false;
        if (m_list.size() + need > m_list.capacity()) {
            // Capacity stays a multiple of the growth step; doubling keeps long walks linear.
            size_t cap = std::max(m_list.capacity() * 2, m_list.size() + need);
            // Rounds up to a multiple of BUF_INCRE. With capacity 1 MiB, size 1 MiB minus 10 and
            // need 20, the larger value is 2 MiB, already a multiple, so 2 MiB is reserved.
            cap = (cap + BUF_INCRE - 1) / BUF_INCRE * BUF_INCRE;
            m_list.reserve(std::min<size_t>(cap, MAX_LIST_BYTES));
        }
        uint8_t head[6] = {depth, kind};
        StoreU32(head + 2, static_cast<uint32_t>(utf16le.size()));
        m_list.insert(m_list.end(), head, head + 6);
        m_list.insert(m_list.end(), utf16le.begin(), utf16le.end());
    }
    // Notifies after unlocking, so woken waiters can take the lock at once.
    m_changed.notify_all();
    return true;
}

int CEnumGetFileList::Handle(TrovUtil::WIN32_FIND_DATAW* entry, unsigned int level) {
    // After a left-out folder, entries at deeper levels belong to it and are dropped; the first
    // entry back at its level or above ends the skip.
    if (m_nSkipBelow != 0) {
        if (level > m_nSkipBelow)
            return 1;
        m_nSkipBelow = 0;
    }
    const bool folder = (entry->dwFileAttributes & TrovUtil::FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A backslash separates wire path components, so such a name could not be asked for by path.
    if (entry->cFileName.find('\\') != std::string::npos) {
        TROV_LOG_ERROR("%s%s",
                       "folder list: name with a backslash left out: ", entry->cFileName.c_str());
        if (folder)
            m_nSkipBelow = level;
        return 1;
    }
    // Depth is sent as one byte, so a deeper level cannot be encoded; Fail stops the walk.
    if (level > 255) {
        TROV_LOG_ERROR("%s%s", "folder list: tree deeper than 255 levels: ", m_strFolder.c_str());
        Fail(PATH_TOO_LONG);
        return 0;
    }
    if (folder) {
        ++m_nFolderCount;
    } else {
        ++m_nFileCount;
        // Joins the high and low 32-bit halves of the file size into one 64-bit value.
        m_ullTotalSize += (static_cast<uint64_t>(entry->nFileSizeHigh) << 32) | entry->nFileSizeLow;
    }
    if (!Append(static_cast<uint8_t>(level), folder ? 2 : 1,
                TrovUtil::ToUtf16LE(entry->cFileName))) {
        TROV_LOG_ERROR("%s%s", "folder list too long: ", m_strFolder.c_str());
        Fail(GENERAL_ERROR);
        return 0;
    }
    return 1;
}

}  // namespace TrovCore
