// TrovNet::CCancelToken: how a caller ends a device or update-server exchange that is under
// way, and the pause after it, at once. Cancel() sets the flag, wakes every thread waiting in
// WaitFor and runs the wakers that running exchanges registered (an HTTP exchange registers
// one that interrupts its socket wait), so nothing has to poll the flag.
//
// CCancelScope makes a token the current one of the calling thread: the device operations
// of CTrovNetApi create their requests internally, and every request and settle wait started
// on that thread while the scope lives obeys the token.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace TrovNet {

class CCancelToken {
public:
    CCancelToken() = default;
    CCancelToken(const CCancelToken&) = delete;
    CCancelToken& operator=(const CCancelToken&) = delete;

    // Safe from any thread (not from a signal handler); idempotent.
    void Cancel();
    bool IsCancelled() const { return m_flag.load() != 0; }
    // The flag itself, for code that takes a plain flag.
    const std::atomic<int>& Flag() const { return m_flag; }

    // Blocks until the token is cancelled (true) or the time has passed (false).
    bool WaitFor(std::chrono::milliseconds limit);

    // A waker runs (on the cancelling thread, under the token's lock: it must only signal)
    // when the token is cancelled while it is registered; one registered after the cancel
    // runs at once. After RemoveWaker returns, the waker never runs again. Returns its id.
    uint64_t AddWaker(std::function<void()> waker);
    void RemoveWaker(uint64_t id);

private:
    std::atomic<int> m_flag{0};
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<uint64_t, std::function<void()>> m_wakers;
    uint64_t m_nextId = 1;
};

class CCancelScope {
public:
    explicit CCancelScope(CCancelToken& token);
    ~CCancelScope();
    CCancelScope(const CCancelScope&) = delete;
    CCancelScope& operator=(const CCancelScope&) = delete;

    // The token of the innermost scope of this thread; nullptr outside any scope.
    static CCancelToken* Current();

private:
    CCancelToken* m_pPrevious;
};

}  // namespace TrovNet
