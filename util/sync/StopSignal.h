// TrovUtil::CStopSignal: how a background thread sleeps, waits and is stopped without polling.
// Sleeps and waits block on a condition variable and end at once when another thread calls
// Stop (or Notify, for a waiter whose condition may have changed). Other threads may keep a
// Notifier beyond the signal's life: it wakes the signal's waiters while the signal exists and
// does nothing afterwards.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace TrovUtil {

class CStopSignal {
public:
    CStopSignal();
    CStopSignal(const CStopSignal&) = delete;
    CStopSignal& operator=(const CStopSignal&) = delete;

    void Stop();
    void Reset();
    bool IsStopped() const;

    // Sleeps ms milliseconds (negative: until stopped); false when the signal was stopped.
    bool SleepFor(int64_t ms);
    // Waits until pred() holds (checked under the signal's lock, after every Notify), the
    // signal is stopped, or ms milliseconds passed (negative: no limit). True when pred held.
    bool WaitFor(int64_t ms, const std::function<bool()>& pred);
    // Wakes the waiters, which check their conditions again.
    void Notify();
    std::function<void()> Notifier() const;

private:
    struct Core {
        std::mutex lock;
        std::condition_variable wake;
        bool stopped = false;
    };
    std::shared_ptr<Core> m_core;
};

}  // namespace TrovUtil
