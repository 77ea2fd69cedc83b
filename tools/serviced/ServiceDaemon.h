// CServiceDaemon: the life of quillora-serviced, a process of the desktop user (it refuses to
// run as root, except for tests with their own channel prefix). Takes its lock file (flock,
// exclusive, in $XDG_RUNTIME_DIR; the application's "is it running" looks at it), creates the
// channel (the 1 MiB block and the manual-reset command event, mode 0600, the user's id in
// their names; stale objects of an ended daemon are replaced, another user's are refused),
// reports ready (a byte on --ready-fd, READY=1 to a systemd user manager), then carries out
// each record: a worker waits on the event, copies the record out of the block, hands it to
// the dispatcher, writes the reply, clears the record and resets the event. The main thread waits on a signalfd: SIGTERM/SIGINT end the daemon (the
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
    std::string lockPath;       // empty: this user's default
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
