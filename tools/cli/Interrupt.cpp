// The client's stop signals: a self-pipe written by the handler, a watcher thread blocked on
// it that turns each signal into the registered cancel actions.
#include "tools/cli/Interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "core/protocol/Codes.h"
#include "tools/cli/Json.h"
#include "tools/cli/Progress.h"

namespace TrovCli {

namespace {

int g_pipe[2] = {-1, -1};
std::atomic<int> g_signal{0};
std::thread g_watcher;

std::mutex g_mutex;  // guards everything below
std::map<uint64_t, std::function<void()>> g_cancels;
uint64_t g_nextId = 1;
int g_cleanupDepth = 0;
int g_signalsSeen = 0;

// Async-signal-safe: one byte into a non-blocking pipe, errno kept.
void OnStopSignal(int sig) {
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(sig);
    const ssize_t n = ::write(g_pipe[1], &b, 1);
    (void)n;
    errno = saved;
}

// Ends the process at once (called on the watcher thread with g_mutex held).
[[noreturn]] void EndNow(const std::string& what, bool json) {
    const int code = CInterrupt::ExitCode();
    const std::string message = what + ": interrupted";
    fflush(stdout);
    CProgressBar::ClearAnyLine();
    fprintf(stderr, "quillora-cli: %s\n", message.c_str());
    if (json) {
        CJson j;
        j.BeginObject()
            .Field("ok", false)
            .Field("exit_code", code)
            .Field("code", static_cast<uint64_t>(TrovCore::CANCELLED))
            .Field("message", message)
            .EndObject();
        printf("%s\n", j.Text().c_str());
    }
    fflush(stdout);
    fflush(stderr);
    _exit(code);
}

// Blocks in read() on the pipe: one byte per signal, 0 to stop. The flag is set and the
// cancel actions run under g_mutex, so a scope being made either sees the flag or is run.
void Watch() {
    for (;;) {
        unsigned char b = 0;
        const ssize_t n = ::read(g_pipe[0], &b, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || b == 0)
            return;  // Shutdown
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_signalsSeen;
        int none = 0;
        g_signal.compare_exchange_strong(none, b);
        CInterrupt::Flag() = true;
        if ((g_signalsSeen > 1 && g_cleanupDepth > 0) || g_signalsSeen > 2)
            EndNow("clean-up", false);
        for (auto& entry : g_cancels)
            entry.second();
    }
}

}  // namespace

std::atomic<bool>& CInterrupt::Flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

int CInterrupt::ExitCode() {
    const int sig = g_signal.load();
    return 128 + (sig == 0 ? SIGINT : sig);
}

void CInterrupt::Install() {
    if (g_watcher.joinable())
        return;
    if (::pipe2(g_pipe, O_CLOEXEC) != 0)
        return;
    ::fcntl(g_pipe[1], F_SETFL, ::fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);
    g_watcher = std::thread(Watch);
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

void CInterrupt::Shutdown() {
    if (!g_watcher.joinable())
        return;
    const unsigned char stop = 0;
    while (::write(g_pipe[1], &stop, 1) < 0 && errno == EINTR) {
    }
    g_watcher.join();
}

CInterrupt::CCancelScope::CCancelScope(std::function<void()> cancel) {
    std::lock_guard<std::mutex> lock(g_mutex);
    m_id = g_nextId++;
    // The watcher sets the flag under the same lock: a signal either came before (the action
    // runs here) or comes later (the watcher runs it).
    if (Requested())
        cancel();
    g_cancels.emplace(m_id, std::move(cancel));
}

CInterrupt::CCancelScope::~CCancelScope() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_cancels.erase(m_id);
}

CInterrupt::CCleanupScope::CCleanupScope() {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_cleanupDepth;
}

CInterrupt::CCleanupScope::~CCleanupScope() {
    std::lock_guard<std::mutex> lock(g_mutex);
    --g_cleanupDepth;
}

}  // namespace TrovCli
