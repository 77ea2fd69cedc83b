// CPublishedValue<T>: a store value that worker threads read while the store's own thread
// changes it. Built on the shared immutable snapshot (shared/Snapshot.h), it adds listeners:
// after every publication each listener is called with the new value, in the order of
// publication, on the publishing thread. A listener must not publish to the same value.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "shared/Snapshot.h"

namespace TrovCore {

template <class T>
class CPublishedValue {
public:
    using Ptr = std::shared_ptr<const T>;
    using Listener = std::function<void(const Ptr&)>;

    CPublishedValue() { m_value.Set(T()); }
    CPublishedValue(const CPublishedValue&) = delete;
    CPublishedValue& operator=(const CPublishedValue&) = delete;

    // Never null.
    Ptr Get() const { return m_value.Get(); }

    void Publish(T value) {
        std::lock_guard<std::mutex> order(m_publishMutex);
        Ptr next = std::make_shared<const T>(std::move(value));
        m_value.Set(next);
        std::vector<std::pair<int, Listener>> listeners;
        {
            std::lock_guard<std::mutex> guard(m_listenerMutex);
            listeners = m_listeners;
        }
        for (auto& entry : listeners)
            entry.second(next);
    }

    // Returns a token for RemoveListener.
    int AddListener(Listener listener) {
        std::lock_guard<std::mutex> guard(m_listenerMutex);
        m_listeners.emplace_back(++m_lastToken, std::move(listener));
        return m_lastToken;
    }
    void RemoveListener(int token) {
        std::lock_guard<std::mutex> guard(m_listenerMutex);
        std::erase_if(m_listeners, [token](const auto& e) { return e.first == token; });
    }

private:
    TrovGlobal::CSnapshot<T> m_value;
    std::mutex m_publishMutex;
    std::mutex m_listenerMutex;
    std::vector<std::pair<int, Listener>> m_listeners;
    int m_lastToken = 0;
};

}  // namespace TrovCore
