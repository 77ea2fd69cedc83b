// TrovUtil::CSimpleLock: the system's lock, a binary semaphore (so, like the event it stands
// for, another thread may release it). Not re-entrant. A waiting thread simply blocks: the GUI
// thread never waits on it for long, since the work that holds it runs on workers.
#pragma once

#include <chrono>
#include <semaphore>
#include <string>
#include <thread>

namespace TrovUtil {

class CSimpleLock {
public:
    // Every lock is distinct; the name is kept for diagnostics only.
    explicit CSimpleLock(std::string name = std::string()) : m_strName(std::move(name)) {}
    virtual ~CSimpleLock() = default;
    CSimpleLock(const CSimpleLock&) = delete;
    CSimpleLock& operator=(const CSimpleLock&) = delete;

    void lock() { m_free.acquire(); }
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
