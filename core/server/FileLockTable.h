// TrovCore::CFileLockTable: the member's table of files that lock requests left open, so
// that block transfers can use the open descriptor instead of reopening the file. Each entry
// counts the transfers using it and remembers when it was last used; the server's monitor
// closes entries nobody has used for a while.
//
// Locks: the table lock, then (never the other way round) an entry's lock. An entry leaves the
// table only while its use count is 0, and a use count rises only under the table lock. The
// descriptor is closed when the entry is removed and the last holder lets go of it, so a
// transfer can never write through a descriptor number that was closed and reused.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "util/sync/SimpleLock.h"

namespace TrovCore {

class CFileLockTable {
public:
    struct Entry {
        int64_t handle = -1;
        uint64_t useCount = 0;
        int64_t lastUseMs = 0;
        TrovUtil::CSimpleLock lock;
        std::string strOwnerIP;    // the peer that opened it
        bool bOwnerLocal = false;  // opened by this PC's own program
        ~Entry();                  // closes the descriptor
    };
    using EntryPtr = std::shared_ptr<Entry>;

    // The table of the calling thread's member (core/context/CoreContext.h).
    static CFileLockTable& Instance();

    // Takes ownership of the descriptor and adds it (use count 0, last use now).
    void AddLockEntry(int64_t handle, const std::string& ownerIP = std::string(),
                      bool ownerLocal = true);
    // The entry, its use count raised; null when the handle is not in the table, or when a
    // remote requester asks for a descriptor that another peer (or this PC) opened.
    EntryPtr AcquireLockedHandle(int64_t handle);
    EntryPtr AcquireLockedHandle(int64_t handle, const std::string& requesterIP,
                                 bool requesterLocal);
    // Lowers the use count and sets the last use to now.
    void ReleaseLockedHandle(const EntryPtr& entry);
    // Waits until nobody uses the entry, then removes it (the descriptor closes). False when
    // the handle is not in the table.
    bool RemoveLockEntry(int64_t handle);
    // Removes every unused entry idle for more than idleLimitMs; returns how many.
    size_t ScanIdle(int64_t idleLimitMs);
    // Removes every entry (server stop).
    void ReleaseAll();
    size_t Size();

    static int64_t NowMs();

private:
    TrovUtil::CSimpleLock m_lock;
    std::map<int64_t, EntryPtr> m_table;
};

}  // namespace TrovCore
