// Running the configured installer (see ProgramExecutor.h).
#include "tools/serviced/ProgramExecutor.h"

#include <sys/wait.h>

#include "tools/serviced/ChildProcess.h"
#include "tools/serviced/SafetyChecks.h"
#include "util/log/Logger.h"

namespace TrovServiced {

CProgramExecutor::CProgramExecutor(bool dryRun, const ServicedConfig& config)
    : CRecordExecutor(dryRun), m_config(config) {}

// Checks in this order: the record kind, whether an installer is configured, and then whether the
// record's path is that installer (CheckInstaller). Both later refusals carry NoProgram. Dry-run
// stops after the checks, before anything is started.
ExecOutcome CProgramExecutor::Carry(const TrovApp::ServiceRecord& r) {
    if (r.kind != TrovApp::ServiceRecordKind::RunProgram)
        return ExecOutcome::Refused("not a program record");
    if (m_config.installer.empty())
        return ExecOutcome::Refused("\"" + r.path +
                                        "\" not started: the device's network adapter needs no "
                                        "installer on Linux (no installer is configured)",
                                    TrovApp::ServiceReason::NoProgram);
    const std::string err = CheckInstaller(r.path, m_config.installer);
    if (!err.empty())
        return ExecOutcome::Refused(err, TrovApp::ServiceReason::NoProgram);
    const std::string text = "run " + m_config.installer + " through " + m_config.pkexec;
    if (DryRun())
        return ExecOutcome::WouldDo(text);
    std::string spawnErr;
    // Starts pkexec with an argument vector of pkexec and the installer. A negative pid means the
    // start failed and spawnErr says why.
    const pid_t pid = SpawnProgram({m_config.pkexec, m_config.installer}, spawnErr);
    if (pid < 0)
        return ExecOutcome::Failed(text + ": " + spawnErr);
    // The pid set is shared with TakeEnded under m_lock. The record is Done as soon as the program
    // has started.
    std::lock_guard<std::mutex> g(m_lock);
    m_running.insert(pid);
    return ExecOutcome::Done(text + " (pid " + std::to_string(pid) + ")");
}

// Polls each started pid with WNOHANG, so it never blocks. Only pids that have ended are logged
// and removed. For example, with {100, 101} running and 100 having exited with code 0, it logs
// "exit code 0" and keeps {101}.
void CProgramExecutor::TakeEnded() {
    std::lock_guard<std::mutex> g(m_lock);
    for (auto it = m_running.begin(); it != m_running.end();) {
        int status = 0;
        if (waitpid(*it, &status, WNOHANG) == *it) {
            TROV_LOG_INFO("installer (pid %d) ended: %s %d", static_cast<int>(*it),
                          WIFEXITED(status) ? "exit code" : "signal",
                          WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
            it = m_running.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace TrovServiced
