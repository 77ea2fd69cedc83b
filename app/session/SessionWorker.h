// TrovApp::CSessionWorker: the non-blocking form of the session's slow operations. A caller
// that must not wait (the GUI thread) posts the work: a device operation, GetGateway, a store
// change with its save, a blocking command helper. It runs on the session's worker thread in
// the session's context, one at a time in posting order, and reports its result through the
// completion the caller gave (on the worker thread; the desktop program queues it to its
// window). Stop ends the worker: the work under way finishes, queued work is dropped and its
// completion is called with 'cancelled'.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "util/context/ThreadContext.h"

namespace TrovApp {

class CSessionWorker {
public:
    // work runs on the worker; then done(false) on the worker, or done(true) when the work
    // was dropped by Stop before it ran.
    using Work = std::function<void()>;
    using Done = std::function<void(bool cancelled)>;

    explicit CSessionWorker(TrovUtil::ThreadContext context);
    ~CSessionWorker();
    CSessionWorker(const CSessionWorker&) = delete;
    CSessionWorker& operator=(const CSessionWorker&) = delete;

    // Queues the work (the thread starts with the first post). False after Stop.
    bool Post(std::string name, Work work, Done done = nullptr);
    // Drops the queued work, lets the work under way end and joins the thread.
    void Stop();

private:
    struct Item {
        std::string name;
        Work work;
        Done done;
    };
    void Loop();

    TrovUtil::ThreadContext m_context;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Item> m_queue;
    bool m_bStopped = false;
    std::thread m_thread;
};

}  // namespace TrovApp
