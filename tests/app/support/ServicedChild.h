// Test helper: quillora-serviced as a child process with its own channel prefix, lock file
// and log in a temporary folder; started with --ready-fd and waited for, ended with SIGTERM
// (or killed in the destructor). Also removes every shm object of the prefix afterwards.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace TrovTest {

// A channel prefix no other test process uses: "/qsvc-<pid>-<n>-".
inline std::string UniqueChannelPrefix() {
    static std::atomic<int> n{0};
    return "/qsvc-" + std::to_string(getpid()) + "-" + std::to_string(n++) + "-";
}

// Removes the shm objects whose names start with the prefix.
inline void RemoveShmObjects(const std::string& prefix) {
    DIR* d = opendir("/dev/shm");
    if (d == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* e = readdir(d)) {
        const std::string name = std::string("/") + e->d_name;
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    closedir(d);
    for (const std::string& n : names) shm_unlink(n.c_str());
}

inline std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs a fixed test command (argument vector, no shell); its exit code and output.
inline int RunCommand(const std::vector<std::string>& args, std::string* output = nullptr) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while (rc == 0 && (n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    if (output != nullptr) *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ServicedChild {
public:
    ~ServicedChild() { Kill(); }

    // Starts the daemon with the arguments (plus --ready-fd); true once it is ready.
    // A wrapper (such as "ip netns exec NS") runs before the daemon's path.
    bool Start(const std::vector<std::string>& args, int readyLimitMs = 10000,
               const std::vector<std::string>& wrapper = {}) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        std::vector<std::string> all = wrapper;
        all.push_back(QUILLORA_SERVICED_PATH);
        all.insert(all.end(), args.begin(), args.end());
        all.insert(all.end(), {"--ready-fd", "3"});
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
        const int rc = posix_spawn(&m_pid, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            m_pid = -1;
            return false;
        }
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        const bool ready = poll(&p, 1, readyLimitMs) == 1 && read(fds[0], &c, 1) == 1 && c == 'R';
        close(fds[0]);
        return ready;
    }
    // SIGTERM and the exit code (-1: not ended normally).
    int Stop() { return End(SIGTERM); }
    int Kill() { return End(SIGKILL); }
    pid_t Pid() const { return m_pid; }

private:
    int End(int sig) {
        if (m_pid <= 0) return -1;
        kill(m_pid, sig);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_t m_pid = -1;
};

}  // namespace TrovTest
