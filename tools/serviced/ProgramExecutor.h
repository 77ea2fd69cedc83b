// RunProgram: the device's network adapter needs no driver installer on Linux (its driver is
// in the kernel), so the record is refused with a clear log line, unless the setting
// "installer" names a program. Then the record must name that program (resolved paths
// equal; a root-owned file in a root-owned folder, as it runs with root's rights), and
// pkexec starts it with an argument vector and a fixed environment, so that polkit asks the
// user. The daemon does not wait for it: the record is done when pkexec has started, and the
// daemon collects its end (TakeEnded) when SIGCHLD says so.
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
