// Test fixture of the end-to-end tests: members as processes of the built program, each with
// its own home and shared folder in a temporary folder and its own addresses on loopback
// (member address 127.a.b.c, loopback-server address 127.a.b.c+1), and the command-line
// client run as a process with one member's home, so that it speaks as that member's PC.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace TrovTest {

// The output and exit code of a finished process.
struct ProcessResult {
    int exitCode = -1;  // -1: ended by a signal
    std::string out;
    std::string err;
};

// Runs a program to its end with its output captured.
inline ProcessResult RunProgram(const std::vector<std::string>& argv, int timeoutSec = 120) {
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    ProcessResult r;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
    int open = 2;
    while (open > 0 && std::chrono::steady_clock::now() < until) {
        if (poll(fds, 2, 100) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    for (auto& f : fds) {
        if (f.fd >= 0)
            close(f.fd);
    }
    if (open > 0)
        kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A program started in the background with its output discarded (or written to the given
// files); Wait gives its exit code.
class BackgroundProgram {
public:
    explicit BackgroundProgram(const std::vector<std::string>& argv, const std::string& outFile = "",
                               const std::string& errFile = "") {
        m_pid = fork();
        if (m_pid == 0) {
            const int devnull = open("/dev/null", O_WRONLY);
            const int out =
                outFile.empty() ? devnull : open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err =
                errFile.empty() ? devnull : open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(err, 2);
            std::vector<char*> args;
            for (const auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    ~BackgroundProgram() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    void Signal(int sig) const { kill(m_pid, sig); }
    int Wait() {
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
};

// True when ip:port accepts a TCP connection.
inline bool Accepts(const std::string& ip, int port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(s);
    return ok;
}

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One member: its folders, settings and process.
class MemberProcess {
public:
    struct Config {
        std::string ip;          // member address
        std::string loopbackIp;  // loopback-server address
        int noUseTrov = 1;
        int softwareType = 0;
        std::string userId, userName;
        std::vector<std::string> memberList;  // addresses for "Member.xml"
    };

    explicit MemberProcess(Config c) : m_cfg(std::move(c)) {
        MakeDirs(home());
        MakeDirs(share());
        std::string ini = "[MISC]\nNOUSETROV=" + std::to_string(m_cfg.noUseTrov) +
                          "\nSOFTWARE_TYPE=" + std::to_string(m_cfg.softwareType) +
                          "\nTROV_DRIVE=" + share() + "\nLOCAL_IP=" + m_cfg.ip +
                          "\nLOOPBACK_SERVER_IP=" + m_cfg.loopbackIp + "\nLOGLEVEL=1\nDNSSD=0\n";
        WriteText(home() + "/Misc.ini", ini);
        WriteText(home() + "/User.xml", "<?xml version=\"1.0\"?>\n<user id=\"" + m_cfg.userId +
                                            "\" name=\"" + m_cfg.userName +
                                            "\" password=\"\" color_index=\"2\" />\n");
        std::string members;
        for (const auto& ip : m_cfg.memberList)
            members += "<member ip=\"" + ip + "\" />\n";
        WriteText(home() + "/Member.xml", "<?xml version=\"1.0\"?>\n" + members);
    }
    ~MemberProcess() { Kill(); }

    // Starts the program and waits until both servers accept.
    bool Start() {
        m_pid = fork();
        if (m_pid == 0) {
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            const std::string prog = QUILLORA_MAIN_PATH;
            execl(prog.c_str(), prog.c_str(), "--headless", "--home", home().c_str(), nullptr);
            _exit(127);
        }
        for (int i = 0; i < 1000; ++i) {
            if (Accepts(m_cfg.ip, 10101) && Accepts(m_cfg.loopbackIp, 10101))
                return true;
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // SIGTERM and wait; the exit code (-1 when it did not end by itself within 10 s).
    int Stop() {
        if (m_pid <= 0)
            return -1;
        kill(m_pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 1000; ++i) {
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Kill();
        return -1;
    }

    void Signal(int sig) const {
        if (m_pid > 0)
            kill(m_pid, sig);
    }

    void Kill() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

    // The client, run as this member's PC.
    ProcessResult Cli(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {QUILLORA_CLI_PATH, "--home", home(), "--timeout", "5000"};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv);
    }

    std::string home() const { return m_dir.path() + "/home"; }
    std::string share() const { return m_dir.path() + "/share"; }
    const std::string& ip() const { return m_cfg.ip; }
    const Config& config() const { return m_cfg; }

private:
    Config m_cfg;
    TempDir m_dir;
    pid_t m_pid = -1;
};

// A /24 of 127.0.0.0/8 unlikely to be used by anything else on the machine right now.
inline std::string LoopbackNet() {
    const unsigned n = static_cast<unsigned>(getpid());
    return "127." + std::to_string(100 + n % 100) + "." + std::to_string((n / 100) % 250 + 1) + ".";
}

}  // namespace TrovTest

namespace TrovTest {

// A simulator started in the background; its first output line "LISTENING ip:port" says
// where it serves.
class SimulatorProcess {
public:
    explicit SimulatorProcess(const std::vector<std::string>& argv) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], 1);
            std::vector<char*> args;
            for (const auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(out[1]);
        std::string line;
        pollfd fd{out[0], POLLIN, 0};
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
            char c;
            if (poll(&fd, 1, 100) > 0 && read(out[0], &c, 1) == 1)
                line += c;
        }
        close(out[0]);
        const std::string tag = "LISTENING ";
        if (line.rfind(tag, 0) == 0)
            m_address = line.substr(tag.size(), line.find('\n') - tag.size());
    }
    ~SimulatorProcess() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    const std::string& address() const { return m_address; }  // "ip:port", empty on failure

private:
    pid_t m_pid = -1;
    std::string m_address;
};

}  // namespace TrovTest
