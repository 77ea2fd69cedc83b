// Stop signals of quillora-cli. SIGINT and SIGTERM become cancel requests of whatever the
// client is doing at that moment: the signal handler only writes the signal's number into a
// pipe; a watcher thread reads it and runs the cancel actions that the running work has
// registered (a peer command's Cancel, the cancel token of a device exchange and its settle
// wait). A second signal during the clean-up of a cancelled copy ends the process at once.
//
// The exit code after a signal is the shell's convention: 128 + the signal (130 for SIGINT,
// 143 for SIGTERM).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace TrovCli {

class CInterrupt {
public:
    // Installs the handlers and starts the watcher (once per process).
    static void Install();
    // Stops the watcher (before the process exits normally).
    static void Shutdown();

    // The flag that turns true on the first stop signal.
    static std::atomic<bool>& Flag();
    static bool Requested() { return Flag().load(); }
    // 128 + the signal received; 130 when none was.
    static int ExitCode();

    // While alive, a stop signal runs cancel once (on the watcher thread; it must only set
    // flags or cancel tokens). A signal that came before the scope was made runs cancel at
    // once. Nothing runs it again, so it must set what the work cannot clear: a flag of the
    // caller's own that the work only reads, a token, or a command's Cancel after its Begin
    // (Begin clears the command's own cancel flag).
    class CCancelScope {
    public:
        explicit CCancelScope(std::function<void()> cancel);
        ~CCancelScope();
        CCancelScope(const CCancelScope&) = delete;
        CCancelScope& operator=(const CCancelScope&) = delete;

    private:
        uint64_t m_id = 0;
    };

    // While alive (the clean-up after a cancelled copy), a second stop signal ends the
    // process at once.
    class CCleanupScope {
    public:
        CCleanupScope();
        ~CCleanupScope();
        CCleanupScope(const CCleanupScope&) = delete;
        CCleanupScope& operator=(const CCleanupScope&) = delete;
    };
};

}  // namespace TrovCli
