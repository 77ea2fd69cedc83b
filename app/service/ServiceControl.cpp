// Checking and starting the companion daemon (see ServiceControl.h).
#include "app/service/ServiceControl.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/service/ServiceChannel.h"
#include "util/config/HomeFolder.h"
#include "util/ipc/ShmObject.h"
#include "util/log/Logger.h"

// The process environment passed to posix_spawn, so the spawned daemon inherits this program's
// environment variables.
extern char** environ;

namespace TrovApp {

namespace {

// The channel prefix the daemon uses when it gets no --channel-prefix; SpawnDaemon passes a prefix
// only when it differs from this one.
constexpr const char* kDefaultPrefix = "/quillora-";
// In the daemon the pipe's write end becomes descriptor 3, the number that --ready-fd tells it.
constexpr int kReadyFdInChild = 3;

// Milliseconds on the monotonic clock, so changes to the wall clock do not move deadlines; e.g.
// tv_sec 5 and tv_nsec 250000000 give 5250.
int64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The command event exists and is this user's.
bool ChannelPresent() {
    // An empty mapped name counts as absent. The object must exist under /dev/shm and be owned by
    // the effective user, so another user's object of the same name does not count.
    const std::string name = TrovUtil::CShmObject::ObjectName(CServiceChannel::kEventName);
    struct stat st;
    return !name.empty() && stat(("/dev/shm" + name).c_str(), &st) == 0 &&
           st.st_uid == geteuid();
}

// The option wins. Otherwise the daemon is looked for in this executable's folder, e.g.
// /opt/q/bin/app gives /opt/q/bin/quillora-serviced. If readlink fails, the bare name is used;
// posix_spawn does not search PATH, so that name is taken relative to the current directory.
std::string DaemonPath(const ServiceControlOptions& o) {
    if (!o.daemonPath.empty())
        return o.daemonPath;
    char buf[4096];
    // readlink writes no terminator, so the string is built from the returned length n.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "quillora-serviced";
    std::string self(buf, static_cast<size_t>(n));
    return self.substr(0, self.rfind('/') + 1) + "quillora-serviced";
}

// Reads from fd until EOF, the first byte (stopAtByte) or the deadline. False on timeout.
bool ReadUntil(int fd, int64_t deadline, bool stopAtByte, std::string& out) {
    for (;;) {
        // The remaining time is recomputed on each pass, so retries after EINTR do not stretch the
        // deadline.
        const int64_t left = deadline - NowMs();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        // A poll timeout returns false. Any other poll failure returns true, like an answer, and
        // leaves the caller to judge what was read.
        if (r <= 0)
            return r == 0 ? false : true;
        char buf[512];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // EOF (every write end closed, e.g. the child exited) or a read error ends with true; out
        // may then be empty.
        if (n <= 0)
            return true;
        out.append(buf, static_cast<size_t>(n));
        if (stopAtByte)
            return true;
    }
}

// Spawns argv with fd `childFd` = the write end of a new pipe; the read end comes back.
pid_t Spawn(const std::vector<std::string>& args, int childFd, bool newSession, int& readEnd,
            std::string& error) {
    int fds[2];
    // Both ends are close-on-exec, so the child keeps only the dup2 copy at childFd.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = "pipe failed";
        return -1;
    }
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_adddup2(&fa, fds[1], childFd);
    // A daemon in its own session outlives this program: it keeps none of this program's
    // standard streams (it logs to its own file), so nobody reading them waits for it.
    if (newSession)
        for (int fd = 0; fd <= 2; ++fd)
            if (fd != childFd)
                posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", O_RDWR, 0);
    sigset_t none;
    sigemptyset(&none);
    // The child starts with no blocked signals, whatever mask the calling thread has.
    posix_spawnattr_setsigmask(&attr, &none);
    short flags = POSIX_SPAWN_SETSIGMASK;
    if (newSession)
        flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno, which is why rc goes into the
    // message.
    const int rc = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // The parent's copy of the write end is closed at once; otherwise the read end would never see
    // EOF when the child dies, and ReadUntil would wait until its deadline.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        error = "cannot start " + args[0] + " (errno " + std::to_string(rc) + ")";
        return -1;
    }
    // The caller owns readEnd and must close it.
    readEnd = fds[0];
    return pid;
}

ServiceStartResult SpawnDaemon(const ServiceControlOptions& o) {
    ServiceStartResult res;
    // The daemon is spawned in a new session with its standard streams on /dev/null. The start
    // counts as successful only when it writes exactly "R" on the pipe within startLimitMs.
    std::vector<std::string> args = {DaemonPath(o), "--ready-fd", std::to_string(kReadyFdInChild)};
    if (o.dryRun)
        args.push_back("--dry-run");
    const std::string prefix = TrovUtil::CShmObject::NamePrefix();
    if (prefix != kDefaultPrefix)
        args.insert(args.end(), {"--channel-prefix", prefix});
    if (!o.lockPath.empty())
        args.insert(args.end(), {"--lock-file", o.lockPath});
    if (!o.daemonConfig.empty())
        args.insert(args.end(), {"--config", o.daemonConfig});
    if (!o.daemonLog.empty())
        args.insert(args.end(), {"--log", o.daemonLog});
    int rd = -1;
    const pid_t pid = Spawn(args, kReadyFdInChild, true, rd, res.error);
    if (pid < 0) {
        TROV_LOG_ERROR("companion daemon: %s", res.error.c_str());
        return res;
    }
    std::string ready;
    // With stopAtByte set, only the first chunk read is compared, so "R" must arrive on its own.
    const bool answered = ReadUntil(rd, NowMs() + o.startLimitMs, true, ready);
    close(rd);
    if (answered && ready == "R") {
        res.status = ServiceStartStatus::Started;
        res.spawnedPid = pid;
        TROV_LOG_INFO("companion daemon started%s (pid %d)", o.dryRun ? " in dry-run mode" : "",
                      static_cast<int>(pid));
        return res;
    }
    // A daemon that did not report ready is killed and reaped, so no zombie is left. waitpid is
    // retried after EINTR.
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    // answered is also true after EOF, after other bytes and after a poll or read error, and all
    // of these give the "ended" message.
    res.error = answered ? "the companion daemon ended before it was ready"
                         : "the companion daemon was not ready within " +
                               std::to_string(o.startLimitMs) + " ms";
    TROV_LOG_ERROR("companion daemon: %s", res.error.c_str());
    return res;
}

}  // namespace

std::string UserServiceLockPath() {
    // XDG_RUNTIME_DIR is used only if it is absolute, names a directory and is owned by the
    // effective user; otherwise the file goes in TempFolder().
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        struct stat st;
        if (stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid())
            return std::string(runtime) + "/quillora-serviced.lock";
    }
    return TrovUtil::TempFolder() + "/quillora-serviced.lock";
}

bool IsServiceLockHeld(const std::string& lockPath) {
    // O_NOFOLLOW refuses a symlink at the path, and a missing file means not held. Only
    // EWOULDBLOCK counts as held; any other flock failure counts as free.
    const int fd = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    // A shared lock is refused while the daemon holds its exclusive one.
    const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);  // drops our shared lock, if we got one
    return held;
}

bool IsServiceRunning(const ServiceControlOptions& o) {
    // The lock alone is not enough: the command event must also exist, so a daemon that holds the
    // lock but has no channel is not running.
    return IsServiceLockHeld(o.lockPath.empty() ? UserServiceLockPath() : o.lockPath) &&
           ChannelPresent();
}

ServiceStartResult StartService(const ServiceControlOptions& o) {
    // AlreadyRunning comes back with spawnedPid -1 and no error.
    if (IsServiceRunning(o))
        return {ServiceStartStatus::AlreadyRunning, -1, {}};
    ServiceStartResult r = SpawnDaemon(o);
    // A daemon that reported ready but fails the running check is Failed, yet spawnedPid stays
    // set, so the caller still has a process to reap.
    if (r.status == ServiceStartStatus::Started && !IsServiceRunning(o)) {
        r.status = ServiceStartStatus::Failed;
        r.error = "the companion daemon was started but does not run";
        TROV_LOG_ERROR("companion daemon: %s", r.error.c_str());
    }
    return r;
}

}  // namespace TrovApp
