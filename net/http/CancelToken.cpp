// Cancel tokens of the device exchanges (see CancelToken.h).
#include "net/http/CancelToken.h"

#include <utility>

namespace TrovNet {

namespace {
thread_local CCancelToken* t_current = nullptr;
}

void CCancelToken::Cancel() {
    {
        // Wakers run under the lock, so that once RemoveWaker has returned its waker never
        // runs again (what it wakes may be gone). They only signal; they never call back.
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_flag.exchange(1) != 0)
            return;
        for (auto& [id, waker] : m_wakers)
            waker();
    }
    m_changed.notify_all();
}

bool CCancelToken::WaitFor(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, limit, [this] { return m_flag.load() != 0; });
}

uint64_t CCancelToken::AddWaker(std::function<void()> waker) {
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_flag.load() != 0) {
        lock.unlock();
        waker();
        return 0;
    }
    const uint64_t id = m_nextId++;
    m_wakers.emplace(id, std::move(waker));
    return id;
}

void CCancelToken::RemoveWaker(uint64_t id) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_wakers.erase(id);
}

CCancelScope::CCancelScope(CCancelToken& token) : m_pPrevious(t_current) {
    t_current = &token;
}

CCancelScope::~CCancelScope() {
    t_current = m_pPrevious;
}

CCancelToken* CCancelScope::Current() {
    return t_current;
}

}  // namespace TrovNet
