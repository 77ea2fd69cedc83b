// TrovUtil::CSimpleLock: the system's lock. A thread waiting for it keeps running the
// process-wide pump hook (the GUI installs one that processes pending window events), so
// the GUI thread can take the lock without freezing its windows. Not re-entrant.
#pragma once

#include <chrono>
#include <semaphore>
#include <string>
#include <thread>

#include "util/sync/Pump.h"

namespace TrovUtil {

class CSimpleLock {
public:
    // Every lock is distinct; the name is kept for diagnostics only.
    explicit CSimpleLock(std::string name = std::string()) : m_strName(std::move(name)) {}
    virtual ~CSimpleLock() = default;
    CSimpleLock(const CSimpleLock&) = delete;
    CSimpleLock& operator=(const CSimpleLock&) = delete;

    void lock() {
        if (m_free.try_acquire()) return;
        if (!IsPumpThread()) {
            m_free.acquire();  // nothing to pump on this thread: an ordinary wait
            return;
        }
        while (!m_free.try_acquire_for(std::chrono::milliseconds(1))) Pump();
    }
    bool try_lock() { return m_free.try_acquire(); }
    // Like the event it stands for, the lock may be released by another thread.
    void unlock() { m_free.release(); }

    // The names the rest of the code base calls the two operations by.
    void Lock() { lock(); }
    void Unlock() { unlock(); }

    const std::string& Name() const { return m_strName; }

private:
    std::string m_strName;
    std::binary_semaphore m_free{1};  // 1 = free
};

}  // namespace TrovUtil
