// Is the companion daemon running, and starting it.
//
// Running: the daemon's lock file is held (flock, exclusive) by a live process and its
// command event exists. A lock whose holder died is free again (the kernel drops the lock
// with the process, also after kill -9), so a left-over file does not count.
//
// Starting: where the daemon is installed as a systemd unit (a unit file in one of the unit
// folders and systemd running), "systemctl --no-ask-password start <unit>"; a user who may
// not start it gets NotPermitted (the start-up error text 10063). Otherwise (the embedded
// default, tests) the daemon program is spawned as this user in dry-run mode, and the start
// waits until it reports ready on a pipe (--ready-fd), within a time limit. A process that
// uses its own channel prefix (CShmObject::SetNamePrefix, tests) checks and spawns with it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace TrovApp {

struct ServiceControlOptions {
    std::string lockPath;      // empty: the system daemon's, then this user's default
    std::string daemonPath;    // the program spawned in dry-run; empty: beside this program
    std::string daemonConfig;  // --config for a spawned daemon; empty: none
    std::string daemonLog;     // --log for a spawned daemon; empty: its default
    std::string unitName = "quillora-serviced.service";
    std::vector<std::string> unitFolders = {"/etc/systemd/system", "/usr/lib/systemd/system",
                                            "/lib/systemd/system"};
    std::string systemdRunFolder = "/run/systemd/system";  // present when systemd runs
    std::string systemctlPath = "/usr/bin/systemctl";
    int64_t startLimitMs = 10000;  // systemctl, or the spawned daemon's readiness
};

enum class ServiceStartStatus { AlreadyRunning, Started, NotPermitted, Failed };

struct ServiceStartResult {
    ServiceStartStatus status = ServiceStartStatus::Failed;
    pid_t spawnedPid = -1;  // a daemon this process spawned (its parent reaps it), else -1
    std::string error;
    bool ok() const {
        return status == ServiceStartStatus::AlreadyRunning ||
               status == ServiceStartStatus::Started;
    }
};

// The lock file of a daemon run by root (the systemd unit's runtime folder).
std::string SystemServiceLockPath();
// The lock file of a daemon run by this user: $XDG_RUNTIME_DIR/quillora-serviced.lock, else
// in the program's private temporary folder.
std::string UserServiceLockPath();

// Whether the lock file is held by a live process (without the channel check).
bool IsServiceLockHeld(const std::string& lockPath);
// Whether the daemon runs: its lock held and its command event present.
bool IsServiceRunning(const ServiceControlOptions& options = ServiceControlOptions());
// Starts the daemon unless it runs (see above).
ServiceStartResult StartService(const ServiceControlOptions& options = ServiceControlOptions());

}  // namespace TrovApp
