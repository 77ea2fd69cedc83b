// TrovUtil::CNamedEvent: an event that processes share by name, auto-reset or manual-reset.
// It lives in a small shared-memory object of its own (see CShmObject for names, creation
// and the replacement of stale objects): a header that tells our events from anything else,
// and one process-shared futex word that holds the state.
//
// State word: kSignalled, or 0 (not signalled), or the id of the process that took an
// auto-reset event (not signalled, taken by that process). Waiting blocks in the kernel on
// the word (FUTEX_WAIT, shared between processes) with the caller's deadline; Set wakes one
// waiter of an auto-reset event, every waiter of a manual-reset one.
//
// An AutoResetLock is an auto-reset event used as a lock (taken = held until someone sets it
// again): when the process that took it has died, the next waiter or TryWait takes it over.
// A waiter notices such a death within kHolderCheckMs, as no wake-up comes from the dead.
#pragma once

#include <cstdint>
#include <string>

#include "util/ipc/ShmObject.h"

namespace TrovUtil {

enum class EventKind : uint16_t { AutoReset = 1, ManualReset = 2, AutoResetLock = 3 };
enum class EventWait { Signalled, Timeout, Failed };

class CNamedEvent {
public:
    // How often a waiter looks whether the process holding an AutoResetLock is still alive.
    static constexpr int64_t kHolderCheckMs = 200;

    CNamedEvent() = default;
    ~CNamedEvent() = default;
    CNamedEvent(const CNamedEvent&) = delete;
    CNamedEvent& operator=(const CNamedEvent&) = delete;

    // Opens the event of that name, or creates it with the given state and access. An event
    // nobody else holds starts again in the given state, as a new one would. A stale or
    // foreign object under the name (another layout or kind, another owner, world-writable)
    // is replaced while nobody holds it. 1 or 0.
    int Create(const std::string& name, EventKind kind, bool initiallySet,
               const ShmAccess& access = ShmAccess());
    // Opens an existing event of that kind only. 1 or 0.
    int Open(const std::string& name, EventKind kind);
    void Close();
    bool IsOpen() const { return m_shm.IsOpen(); }

    int Set();
    int Reset();
    // Waits until signalled (an auto-reset event is then taken) or timeoutMs has passed;
    // negative timeoutMs: no limit.
    EventWait Wait(int64_t timeoutMs);
    // 1 when the event was signalled (an auto-reset event is now taken), else 0.
    int TryWait();
    // Waits until the event is not signalled (someone reset it, or an auto-reset event was
    // taken) or timeoutMs has passed; negative timeoutMs: no limit. Signalled here means the
    // awaited state came: the event is reset. Takes nothing.
    EventWait WaitReset(int64_t timeoutMs);

    // The shm name the event lives under (for tests and diagnostics).
    static std::string ObjectName(const std::string& name) { return CShmObject::ObjectName(name); }

private:
    bool TryTake(uint32_t& seen);
    uint32_t* Word() const;

    CShmObject m_shm;
    EventKind m_kind = EventKind::AutoReset;
    std::string m_strName;
};

}  // namespace TrovUtil
