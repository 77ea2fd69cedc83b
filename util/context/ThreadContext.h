// TrovUtil::ThreadContext: what the calling thread works for. A process may run several
// members side by side (each with its own time limits, home folder, core state and network
// state); a thread that works for one of them carries that member's context, installed with
// CThreadContextScope, and every thread it starts with StartThread carries it too. A null
// slot means the process default: a thread that never installs a context sees exactly what
// a process with a single member sees.
//
// The slots are borrowed pointers: the owner of a context keeps what they point to alive
// until every thread that carries the context has ended.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace TrovUtil {

struct Timing;

struct ThreadContext {
    Timing* timing = nullptr;           // Timings(); null: the process object
    const std::string* home = nullptr;  // HomeFolder(); null: the process home folder
    void* core = nullptr;               // the core library's state (TrovCore::CCoreContext)
    void* net = nullptr;                // the network library's global data block
};

// The context of the calling thread (all slots null unless one was installed).
const ThreadContext& CurrentThreadContext();

// Installs a context for the calling thread and puts the previous one back on destruction.
// Scopes nest; each must end on the thread that made it.
class CThreadContextScope {
public:
    explicit CThreadContextScope(const ThreadContext& context);
    ~CThreadContextScope();
    CThreadContextScope(const CThreadContextScope&) = delete;
    CThreadContextScope& operator=(const CThreadContextScope&) = delete;

private:
    ThreadContext m_saved;
};

// std::thread(f, args...) that runs f with the creating thread's context installed.
template <class F, class... Args>
std::thread StartThread(F&& f, Args&&... args) {
    return std::thread([context = CurrentThreadContext(), fn = std::forward<F>(f),
                        ... params = std::forward<Args>(args)]() mutable {
        CThreadContextScope scope(context);
        std::invoke(std::move(fn), std::move(params)...);
    });
}

}  // namespace TrovUtil
