// The file-lock table.
#include "core/server/FileLockTable.h"

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/context/CoreContext.h"
#include "util/log/Logger.h"

namespace TrovCore {

// -1 marks an entry that no longer owns its descriptor (see AddLockEntry). Values above INT32_MAX
// cannot be an int descriptor and are not closed.
CFileLockTable::Entry::~Entry() {
    if (handle >= 0 && handle <= INT32_MAX)
        ::close(static_cast<int>(handle));
}

CFileLockTable& CFileLockTable::Instance() {
    return CCoreContext::Current().FileLocks();
}

// The steady clock does not follow wall-clock changes, so idle ages never jump or go negative when
// the system time is set.
int64_t CFileLockTable::NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CFileLockTable::AddLockEntry(int64_t handle, const std::string& ownerIP, bool ownerLocal) {
    auto entry = std::make_shared<Entry>();
    entry->handle = handle;
    entry->lastUseMs = NowMs();
    entry->strOwnerIP = ownerIP;
    entry->bOwnerLocal = ownerLocal;
    // Because it is declared before the lock guard, a replaced entry is destroyed after the table
    // lock is released.
    EntryPtr replaced;
    std::lock_guard<TrovUtil::CSimpleLock> lock(m_lock);
    // try_emplace leaves an existing entry in place, so the duplicate-number case is handled
    // below.
    auto [it, inserted] = m_table.try_emplace(handle, entry);
    if (!inserted) {
        // A descriptor number is only reused after its entry was removed; keep the new one
        // without closing the number again through the old entry.
        it->second->handle = -1;
        replaced = std::move(it->second);
        it->second = entry;
    }
}

CFileLockTable::EntryPtr CFileLockTable::AcquireLockedHandle(int64_t handle) {
    std::lock_guard<TrovUtil::CSimpleLock> lock(m_lock);
    auto it = m_table.find(handle);
    if (it == m_table.end())
        return nullptr;
    // The count rises under both locks. RemoveLockEntry and ScanIdle read it under both locks too,
    // so neither can remove an entry between this lookup and its acquisition.
    std::lock_guard<TrovUtil::CSimpleLock> entryLock(it->second->lock);
    ++it->second->useCount;
    return it->second;
}

CFileLockTable::EntryPtr CFileLockTable::AcquireLockedHandle(int64_t handle,
                                                             const std::string& requesterIP,
                                                             bool requesterLocal) {
    std::lock_guard<TrovUtil::CSimpleLock> lock(m_lock);
    auto it = m_table.find(handle);
    if (it == m_table.end())
        return nullptr;
    const Entry& e = *it->second;
    if (!requesterLocal && (e.bOwnerLocal || e.strOwnerIP != requesterIP))
        return nullptr;
    std::lock_guard<TrovUtil::CSimpleLock> entryLock(it->second->lock);
    ++it->second->useCount;
    return it->second;
}

void CFileLockTable::ReleaseLockedHandle(const EntryPtr& entry) {
    if (!entry)
        return;
    // Only the entry lock is needed: the caller's reference keeps the entry alive even after it
    // has left the table.
    std::lock_guard<TrovUtil::CSimpleLock> entryLock(entry->lock);
    // A count already at 0 stays 0, so an extra release cannot wrap the unsigned counter.
    if (entry->useCount > 0)
        --entry->useCount;
    // Restarts the idle clock, since ScanIdle measures idle time from the last release.
    entry->lastUseMs = NowMs();
}

bool CFileLockTable::RemoveLockEntry(int64_t handle) {
    // Polls every 1 ms with no time limit, so it returns true only after every acquirer has
    // released the entry.
    for (;;) {
        EntryPtr removed;
        {
            std::lock_guard<TrovUtil::CSimpleLock> lock(m_lock);
            auto it = m_table.find(handle);
            if (it == m_table.end())
                return false;
            std::lock_guard<TrovUtil::CSimpleLock> entryLock(it->second->lock);
            if (it->second->useCount == 0) {
                // The reference is moved out so that the entry's destructor, and with it the
                // close, never runs under either lock.
                removed = std::move(it->second);
                m_table.erase(it);
            }
        }
        if (removed)
            return true;  // the descriptor closes with the last reference
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

size_t CFileLockTable::ScanIdle(int64_t idleLimitMs) {
    std::vector<EntryPtr> removed;
    const int64_t now = NowMs();
    {
        std::lock_guard<TrovUtil::CSimpleLock> lock(m_lock);
        for (auto it = m_table.begin(); it != m_table.end();) {
            bool idle = false;
            {
                std::lock_guard<TrovUtil::CSimpleLock> entryLock(it->second->lock);
                // Example: with a limit of 60000 ms and a last use at 1000, an entry is removed at
                // now 61001 (idle 60001) but kept at now 61000.
                idle = it->second->useCount == 0 && now - it->second->lastUseMs > idleLimitMs;
            }
            if (idle) {
                TROV_LOG_ERROR("%s:%ld",
                               "FileLockMonitorThread handle:", static_cast<long>(it->first));
                // Entries are collected so their descriptors close when the vector is destroyed on
                // return, outside the table lock. The returned count is read before that.
                removed.push_back(std::move(it->second));
                it = m_table.erase(it);
            } else {
                ++it;
            }
        }
    }
    return removed.size();
}

void CFileLockTable::ReleaseAll() {
    std::map<int64_t, EntryPtr> all;
    {
        std::lock_guard<TrovUtil::CSimpleLock> lock(m_lock);
        // Swapping empties the table under the lock, and the entries are destroyed unlocked when
        // all leaves scope. An entry still held by a transfer closes when that transfer lets go.
        all.swap(m_table);
    }
}

size_t CFileLockTable::Size() {
    std::lock_guard<TrovUtil::CSimpleLock> lock(m_lock);
    return m_table.size();
}

}  // namespace TrovCore
