// Starting programs without a command interpreter (see ChildProcess.h).
#include "tools/serviced/ChildProcess.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

namespace TrovServiced {

pid_t SpawnProgram(const std::vector<std::string>& argv, std::string& error) {
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        error = "program path must be absolute";
        return -1;
    }
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char lang[] = "LC_ALL=C";
    char* env[] = {path, lang, nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0].c_str(), nullptr, &attr, args.data(), env);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        error = "cannot start " + argv[0] + " (errno " + std::to_string(rc) + ")";
        return -1;
    }
    return pid;
}

int RunProgramAndWait(const std::vector<std::string>& argv, std::string& error) {
    const pid_t pid = SpawnProgram(argv, error);
    if (pid < 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            error = "waiting for " + argv[0] + " failed";
            return -1;
        }
    }
    if (!WIFEXITED(status)) {
        error = argv[0] + " ended by a signal";
        return -1;
    }
    return WEXITSTATUS(status);
}

}  // namespace TrovServiced
