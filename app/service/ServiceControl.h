// Is the companion daemon running, and starting it. The daemon is a process of this user.
//
// Running: the daemon's lock file ($XDG_RUNTIME_DIR/quillora-serviced.lock) is held (flock,
// exclusive) by a live process and its command event exists and belongs to this user. A lock
// whose holder died is free again (the kernel drops the lock with the process, also after
// kill -9), so a left-over file does not count.
//
// Starting: the daemon program (beside this program) is spawned as this user in a session of
// its own, and the start waits until it reports ready on a pipe (--ready-fd), within a time
// limit. A process that uses its own channel prefix (CShmObject::SetNamePrefix, tests)
// checks and spawns with it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace TrovApp {

struct ServiceControlOptions {
    std::string lockPath;      // empty: this user's default
    std::string daemonPath;    // the program spawned; empty: beside this program
    bool dryRun = false;       // spawn it with --dry-run (it only logs)
    std::string daemonConfig;  // --config for a spawned daemon; empty: none
    std::string daemonLog;     // --log for a spawned daemon; empty: its default
    int64_t startLimitMs = 10000;  // the spawned daemon's readiness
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
