// TrovGlobal::CSnapshot<T>: a value that one thread replaces while others read it. Readers
// get an immutable std::shared_ptr<const T> that stays valid while they hold it; writers
// publish a whole new value atomically. Nobody ever reads a value that is being written.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace TrovGlobal {

template <class T>
class CSnapshot {
public:
    CSnapshot() = default;
    CSnapshot(const CSnapshot&) = delete;
    CSnapshot& operator=(const CSnapshot&) = delete;

    // The current value; null until the first Set.
    std::shared_ptr<const T> Get() const { return m_value.load(std::memory_order_acquire); }
    // A copy of the current value, or T() when none was set.
    T Value() const {
        std::shared_ptr<const T> p = Get();
        return p ? *p : T();
    }
    void Set(std::shared_ptr<const T> value) {
        m_value.store(std::move(value), std::memory_order_release);
    }
    void Set(T value) { Set(std::make_shared<const T>(std::move(value))); }

private:
    std::atomic<std::shared_ptr<const T>> m_value;
};

}  // namespace TrovGlobal
