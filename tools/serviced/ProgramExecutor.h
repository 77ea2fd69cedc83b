// RunProgram: starts the one installer named in the daemon's root-owned configuration, with
// root's rights, an argument vector of its path alone and a fixed environment. Any other
// path is refused. The daemon does not wait for it: the record is done when it has started,
// and the daemon collects its end (TakeEnded) when SIGCHLD says so.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <set>
#include <string>

#include "tools/serviced/RecordExecutor.h"
#include "tools/serviced/ServicedConfig.h"

namespace TrovServiced {

class CProgramExecutor : public CRecordExecutor {
public:
    CProgramExecutor(bool dryRun, const ServicedConfig& config);
    ExecOutcome Carry(const TrovApp::ServiceRecord& record) override;
    // Reaps the started programs that have ended and logs how they ended.
    void TakeEnded();

private:
    const ServicedConfig& m_config;
    std::mutex m_lock;
    std::set<pid_t> m_running;
};

}  // namespace TrovServiced
