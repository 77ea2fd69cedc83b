// The file jobs of quillora-cli (cp, mv, rm -r, send) run on the program's own job engine
// (app/fileops). This PC takes part in them as every member does, through a peer server: the
// client starts a private one on this PC's loopback-server address and a port of its own, so
// its jobs read and write this PC's files with the rights and the umask of the user who runs
// the client (whether or not a member runs here). It answers only connections of that user
// (the kernel's socket owner), and lives as long as the subcommand.
//
// CCliJobs is also the jobs' observer (progress bar, end reports) and the one who answers
// their questions: the conflict answer given as a flag, or asked on the terminal; folders
// are merged; a failed item is skipped when the job offers it (cp goes on after an error and
// reports it at the end), else the job is cancelled.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/fileops/FileOpeMgr.h"
#include "app/session/AskUser.h"
#include "app/session/SessionObserver.h"
#include "tools/cli/CliContext.h"
#include "tools/cli/Interrupt.h"
#include "tools/cli/Progress.h"

namespace TrovCore {
class CServer;
}

namespace TrovCli {

// The answer to "the target exists" given on the command line.
enum class ConflictFlag { None, Overwrite, KeepBoth, Skip };

// What became of one job.
struct JobReport {
    TrovApp::JobEnd end;
    uint64_t totalBytes = 0;
    bool interrupted = false;  // a stop signal cancelled it
};

class CCliJobs : public TrovApp::ISessionObserver, public TrovApp::IAskUser {
public:
    CCliJobs(const CliContext& ctx, ConflictFlag conflict);
    ~CCliJobs() override;

    // cp --continue: this start keeps this PC's part files of killed copies (the one to
    // continue is among them). Before Open.
    void KeepLocalParts() { m_bKeepLocalParts = true; }
    // Starts the private server and the job manager (in the calling thread's session
    // context); false with a message when the server cannot listen.
    bool Open(std::string& error);
    // The address this PC's files are reached at by the jobs.
    const std::string& ThisPc() const { return m_strThisPc; }
    TrovApp::CFileOpeMgr& Manager() { return *m_mgr; }
    const TrovApp::FileOpeEnv& Env() const { return m_env; }
    // The helpers' options for a command to ip: its port, and a stop signal ends it (the
    // helper then returns 0 with no output: callers look at CInterrupt::Requested).
    TrovApp::HelperOptions Options(const std::string& ip) const;

    // Waits for the job to end with a progress bar labelled label; a stop signal cancels it
    // (its clean-up still runs; a second signal ends the process).
    JobReport Wait(uint64_t id, const std::string& label);

    // Conflicts left as they were because nobody could be asked (no flag, no terminal).
    uint32_t Unanswered() const { return m_nUnanswered.load(); }

    // ISessionObserver
    void OnJobProgress(const TrovApp::JobProgress& progress) override;
    void OnJobEnded(const TrovApp::JobEnd& end) override;
    // IAskUser
    void Ask(const TrovApp::Question& question, Done done) override;

private:
    TrovApp::Answer AskConflictOnTerminal(const TrovApp::Question& q, bool& forAll);

    const CliContext& m_ctx;
    ConflictFlag m_conflict;
    bool m_bInteractive = false;
    bool m_bKeepLocalParts = false;
    Socket::CancelFlag m_stop;  // set by a stop signal: ends the helpers' commands
    std::unique_ptr<CInterrupt::CCancelScope> m_stopScope;
    std::unique_ptr<TrovCore::CServer> m_server;
    std::string m_strThisPc;
    TrovApp::FileOpeEnv m_env;
    std::unique_ptr<TrovApp::CFileOpeMgr> m_mgr;

    std::mutex m_lock;  // the reports and the bar
    std::condition_variable m_changed;
    std::map<uint64_t, JobReport> m_reports;
    std::atomic<uint32_t> m_nUnanswered{0};
    CProgressBar* m_pBar = nullptr;
    uint64_t m_nBarJob = 0;
    std::mutex m_askLock;  // one question on the terminal at a time
};

}  // namespace TrovCli
