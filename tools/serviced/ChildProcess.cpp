// Starting programs without a command interpreter (see ChildProcess.h).
#include "tools/serviced/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace TrovServiced {

namespace {

// Cap on the output RunProgramCaptured keeps; older bytes are dropped so only the tail of the
// program's output remains.
constexpr size_t kMaxOutput = 64 * 1024;

// Starts from the fixed PATH and LC_ALL entries, then takes each extra "NAME=value". An extra
// whose "NAME=" prefix matches an entry already present overwrites that entry in place; any other
// extra is appended. Example: "LC_ALL=C.UTF-8" has the key "LC_ALL=", replaces "LC_ALL=C" and
// leaves two entries.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"};
    for (const std::string& e : extra) {
        // The key keeps the '=' so "PATH=" cannot match a longer name such as "PATHX=".
        const std::string key = e.substr(0, e.find('=') + 1);
        bool replaced = false;
        for (std::string& have : env) {
            if (have.compare(0, key.size(), key) == 0) {
                have = e;
                replaced = true;
            }
        }
        if (!replaced)
            env.push_back(e);
    }
    return env;
}

// posix_spawn with the environment and file actions (may be null).
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
            const posix_spawn_file_actions_t* actions, std::string& error) {
    // Only absolute program paths are accepted, so what runs never depends on a PATH search or on
    // the daemon's working folder.
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        error = "program path must be absolute";
        return -1;
    }
    // posix_spawn needs null-terminated char* arrays; these pointers point into argv's strings,
    // which live until the call returns.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envText = Environment(extraEnv);
    std::vector<char*> env;
    // data() gives writable pointers into envText, which must stay alive until posix_spawn
    // returns.
    for (std::string& e : envText)
        env.push_back(e.data());
    env.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // With POSIX_SPAWN_SETSIGMASK the child starts with this empty mask, so signals blocked in the
    // spawning thread stay unblocked in the program.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno, so rc itself goes into the
    // message.
    const int rc = posix_spawn(&pid, argv[0].c_str(), actions, &attr, args.data(), env.data());
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        error = "cannot start " + argv[0] + " (errno " + std::to_string(rc) + ")";
        return -1;
    }
    return pid;
}

int WaitExit(pid_t pid, const std::string& program, std::string& error) {
    int status = 0;
    // A wait interrupted by a signal is retried; any other waitpid failure gives -1 with an error.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            error = "waiting for " + program + " failed";
            return -1;
        }
    }
    // A child killed by a signal has no exit code, so it is reported as -1 with an error.
    if (!WIFEXITED(status)) {
        error = program + " ended by a signal";
        return -1;
    }
    return WEXITSTATUS(status);
}

}  // namespace

pid_t SpawnProgram(const std::vector<std::string>& argv, std::string& error) {
    return Spawn(argv, {}, nullptr, error);
}

int RunProgramCaptured(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       std::string& output, std::string& error) {
    output.clear();
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of other programs started at the same time; the dup2
    // actions give this child its own copies on descriptors 1 and 2.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = "cannot make a pipe";
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    const pid_t pid = Spawn(argv, env, &actions, error);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before reading, or read would never see end of file
    // while this copy stays open.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        output.append(buf, static_cast<size_t>(n));
        // Trims from the front so output keeps the last 64 KiB: after 70000 bytes in all, the
        // first 4464 are erased.
        if (output.size() > kMaxOutput)
            output.erase(0, output.size() - kMaxOutput);
    }
    close(fds[0]);
    // The pipe is drained before waiting, so a child writing more than the pipe holds cannot block
    // forever.
    return WaitExit(pid, argv[0], error);
}

std::string FindTool(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos)
        return {};
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "";
    // The daemon's PATH is searched first and these folders after it; an unset PATH searches only
    // these.
    dirs += ":/usr/local/sbin:/usr/sbin:/sbin:/usr/bin:/bin";
    size_t start = 0;
    // Each piece between colons is tried in order, including the text after the last colon; empty
    // and relative pieces are skipped.
    while (start <= dirs.size()) {
        const size_t colon = dirs.find(':', start);
        const std::string dir =
            dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!dir.empty() && dir[0] == '/') {
            const std::string candidate = dir + "/" + name;
            struct stat st;
            // stat follows links, so a link to an executable regular file is accepted; access
            // checks execute permission for the real user.
            if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return {};
}

}  // namespace TrovServiced
