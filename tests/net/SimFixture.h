// Test helpers for the network library: start a simulator program (on loopback, or inside a
// network namespace through "ip netns exec"), talk to its /_sim/ control paths, and read
// back the raw requests it received.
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
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/TempDir.h"
#include "util/config/HomeFolder.h"
#include "util/config/Timing.h"

namespace TrovTest {

// A simulator program next to the test programs: <build>/tools/<name>.
inline std::string ToolPath(const std::string& name) {
    if (const char* dir = std::getenv("QUILLORA_TOOLS_DIR"))
        return std::string(dir) + "/" + name;
    char exe[4096] = {0};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string path(exe, n > 0 ? static_cast<size_t>(n) : 0);
    path = path.substr(0, path.rfind('/'));  // <build>/tests
    return path.substr(0, path.rfind('/')) + "/tools/" + name;
}

// One running simulator; stopped (SIGTERM, then waited for) when the object goes.
class SimProcess {
public:
    SimProcess() = default;
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    ~SimProcess() { Stop(); }

    // Runs argv and waits until it has printed its "LISTENING ip:port" lines.
    bool Start(const std::vector<std::string>& argv, std::string& error) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            error = "pipe failed";
            return false;
        }
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(out[1]);
        if (m_pid < 0) {
            ::close(out[0]);
            error = "fork failed";
            return false;
        }
        // Read lines until the output ends or a line other than LISTENING follows.
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool done = false;
        while (!done && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                if (!m_addresses.empty())
                    done = true;  // all lines came in one go
                continue;
            }
            char buffer[512];
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, static_cast<size_t>(n));
            size_t nl;
            while ((nl = text.find('\n')) != std::string::npos) {
                const std::string line = text.substr(0, nl);
                text.erase(0, nl + 1);
                if (line.rfind("LISTENING ", 0) == 0)
                    m_addresses.push_back(line.substr(10));
            }
        }
        ::close(out[0]);
        if (m_addresses.empty()) {
            error = "simulator did not start: " + argv[0];
            Stop();
            return false;
        }
        return true;
    }

    void Stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

    const std::string& Address() const { return m_addresses.front(); }
    const std::vector<std::string>& Addresses() const { return m_addresses; }

private:
    pid_t m_pid = -1;
    std::vector<std::string> m_addresses;
};

// Sends these exact request bytes and returns the whole reply ("" on failure).
inline std::string RawExchange(const std::string& hostPort, const std::string& request) {
    const size_t colon = hostPort.rfind(':');
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(std::stoi(hostPort.substr(colon + 1))));
    ::inet_pton(AF_INET, hostPort.substr(0, colon).c_str(), &sa.sin_addr);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return {};
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        reply.append(buffer, size_t(n));
    ::close(fd);
    return reply;
}

// One plain HTTP exchange with a control path; returns the reply body ("" on failure).
inline std::string SimControl(const std::string& hostPort, const std::string& method,
                              const std::string& path, const std::string& body = "") {
    const std::string reply =
        RawExchange(hostPort, method + " " + path + " HTTP/1.1\r\nHost: " + hostPort +
                                  "\r\nContent-Length: " + std::to_string(body.size()) +
                                  "\r\nConnection: close\r\n\r\n" + body);
    const size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

// One request a simulator received, and why it refused it (empty when it did not).
struct SimExchange {
    std::string raw;
    std::string refusal;
};

// What a simulator with --control received, in order: "REQUEST <bytes>\n<raw>\n" frames,
// each optionally followed by "REFUSED <bytes> <number>\n<reason>\n".
inline std::vector<SimExchange> SimExchanges(const std::string& hostPort) {
    const std::string text = SimControl(hostPort, "GET", "/_sim/requests");
    std::vector<SimExchange> out;
    size_t pos = 0;
    for (;;) {
        const bool request = text.compare(pos, 8, "REQUEST ") == 0;
        const bool refused = text.compare(pos, 8, "REFUSED ") == 0;
        if (!request && !(refused && !out.empty()))
            break;
        const size_t nl = text.find('\n', pos);
        const size_t size = std::stoul(text.substr(pos + 8, nl - pos - 8));
        const std::string frame = text.substr(nl + 1, size);
        if (request)
            out.push_back({frame, {}});
        else
            out.back().refusal = frame;
        pos = nl + 1 + size + 1;
    }
    return out;
}

// The raw requests a simulator with --control received, in order.
inline std::vector<std::string> SimRequests(const std::string& hostPort) {
    std::vector<std::string> out;
    for (const SimExchange& e : SimExchanges(hostPort))
        out.push_back(e.raw);
    return out;
}

// Scripts one fault ("action=status&value=401&path=/x&count=1", see the simulator's docs).
inline bool SimFault(const std::string& hostPort, const std::string& form) {
    return SimControl(hostPort, "POST", "/_sim/fault", form) == "ok\n";
}

// Hex text of bytes, for a scripted reply body.
inline std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// A test with its own home folder and a device simulator on a free loopback port (state
// control enabled), device settle waits off and a 2 s exchange limit.
class DeviceSimTestBase : public ::testing::Test {
protected:
    void SetUp() override {
        TrovUtil::SetHomeFolder(m_home.path());
        TrovUtil::Timing t;
        t.deviceSettleWaitMs = 0;
        t.deviceHttpLimitMs = 2000;
        m_timing.emplace(t);
        std::string error;
        ASSERT_TRUE(m_sim.Start(
            {ToolPath("quillora-devicesim"), "--listen", "127.0.0.1:0", "--control"}, error))
            << error;
        m_host = m_sim.Address();
    }
    void TearDown() override { TrovUtil::SetHomeFolder(""); }

    TempDir m_home;
    std::optional<TrovUtil::ScopedTiming> m_timing;
    SimProcess m_sim;
    std::string m_host;
};

}  // namespace TrovTest
