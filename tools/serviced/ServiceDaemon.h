// CServiceDaemon: the life of quillora-serviced. Takes its lock file (flock, exclusive; the
// application's "is it running" looks at it), creates the channel (the 1 MiB block and the
// manual-reset command event, mode 0660 for the configured group), reports ready (a byte on
// --ready-fd, READY=1 to systemd), then carries out each record: a worker waits on the event,
// copies the record out of the block, hands it to the dispatcher, clears the record and
// resets the event. The main thread waits on a signalfd: SIGTERM/SIGINT end the daemon (the
// worker is woken through the event and leaves after any record in hand), SIGCHLD collects
// ended installers. On the way out the channel objects are removed.
#pragma once

#include <string>

#include "tools/serviced/ServicedConfig.h"

namespace TrovServiced {

struct DaemonOptions {
    bool dryRun = false;
    std::string configPath = "/etc/quillora/serviced.conf";
    std::string channelPrefix;  // empty: the default
    std::string lockPath;       // empty: by the user the daemon runs as
    std::string logPath;        // empty: standard error
    int readyFd = -1;
};

class CServiceDaemon {
public:
    explicit CServiceDaemon(DaemonOptions options) : m_options(std::move(options)) {}
    // Runs until SIGTERM/SIGINT: the exit code (0 after a clean end).
    int Run();

private:
    int TakeLock();

    DaemonOptions m_options;
    ServicedConfig m_config;
    int m_lockFd = -1;
};

}  // namespace TrovServiced
