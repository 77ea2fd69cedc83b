// The session's worker thread for work posted by callers that must not wait.
#include "app/session/SessionWorker.h"

#include "util/log/Logger.h"

namespace TrovApp {

// The thread is not started here; the first Post starts it, so a worker that is never posted to
// has no thread to join.
CSessionWorker::CSessionWorker(TrovUtil::ThreadContext context) : m_context(context) {}

CSessionWorker::~CSessionWorker() {
    Stop();
}

// The thread starts while m_lock is held, so its Loop waits for the lock until this Post has
// queued its item and returned. After Stop, neither the work nor the completion of a refused item
// is ever called.
bool CSessionWorker::Post(std::string name, Work work, Done done) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bStopped)
        return false;
    m_queue.push_back(Item{std::move(name), std::move(work), std::move(done)});
    if (!m_thread.joinable())
        m_thread = std::thread([this] {
            TrovUtil::CThreadContextScope scope(m_context);
            Loop();
        });
    m_wake.notify_one();
    return true;
}

void CSessionWorker::Loop() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        // Stop is checked before the queue, so items still queued are left for Stop to report as
        // cancelled.
        m_wake.wait(lock, [this] { return m_bStopped || !m_queue.empty(); });
        if (m_bStopped)
            return;
        Item item = std::move(m_queue.front());
        m_queue.pop_front();
        // The lock is released while the item runs, so Post and Stop are not held up by slow work.
        lock.unlock();
        TROV_LOG_DEBUG("worker: %s", item.name.c_str());
        if (item.work)
            item.work();
        if (item.done)
            item.done(false);
        lock.lock();
    }
}

void CSessionWorker::Stop() {
    std::deque<Item> dropped;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bStopped = true;
        // Swapping under the lock empties the queue at once. The dropped completions then run
        // without the lock, after the join, on the thread calling Stop.
        dropped.swap(m_queue);
    }
    m_wake.notify_all();
    // Stop is not joined when it runs on the worker itself, from a work item, since a thread
    // cannot join itself.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
    for (Item& item : dropped) {
        TROV_LOG_INFO("worker: \"%s\" dropped at shutdown", item.name.c_str());
        if (item.done)
            item.done(true);
    }
}

}  // namespace TrovApp
