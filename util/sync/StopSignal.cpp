// Sleeping, waiting and stopping on a condition variable.
#include "util/sync/StopSignal.h"

#include <chrono>

namespace TrovUtil {

// Core is shared so that a Notifier's weak reference can tell when the signal is gone.
CStopSignal::CStopSignal() : m_core(std::make_shared<Core>()) {}

void CStopSignal::Stop() {
    {
        std::lock_guard<std::mutex> guard(m_core->lock);
        // stopped is set under the lock, so a waiter cannot check it and then block without seeing
        // the change.
        m_core->stopped = true;
    }
    m_core->wake.notify_all();
}

void CStopSignal::Reset() {
    std::lock_guard<std::mutex> guard(m_core->lock);
    m_core->stopped = false;
}

bool CStopSignal::IsStopped() const {
    std::lock_guard<std::mutex> guard(m_core->lock);
    return m_core->stopped;
}

bool CStopSignal::SleepFor(int64_t ms) {
    std::unique_lock<std::mutex> lock(m_core->lock);
    // The predicate handles spurious wake-ups. If the signal is already stopped, the call returns
    // false at once without waiting.
    auto stopped = [this] { return m_core->stopped; };
    if (ms < 0)
        m_core->wake.wait(lock, stopped);
    else
        m_core->wake.wait_for(lock, std::chrono::milliseconds(ms), stopped);
    return !m_core->stopped;
}

bool CStopSignal::WaitFor(int64_t ms, const std::function<bool()>& pred) {
    std::unique_lock<std::mutex> lock(m_core->lock);
    auto done = [&] { return m_core->stopped || pred(); };
    if (ms < 0)
        m_core->wake.wait(lock, done);
    else
        m_core->wake.wait_for(lock, std::chrono::milliseconds(ms), done);
    // pred is evaluated again under the lock, so a stop that arrives while pred already holds
    // still returns true.
    return pred();
}

void CStopSignal::Notify() {
    { std::lock_guard<std::mutex> guard(m_core->lock); }
    m_core->wake.notify_all();
}

std::function<void()> CStopSignal::Notifier() const {
    std::weak_ptr<Core> weak = m_core;
    return [weak] {
        if (auto core = weak.lock()) {
            { std::lock_guard<std::mutex> guard(core->lock); }
            core->wake.notify_all();
        }
    };
}

}  // namespace TrovUtil
