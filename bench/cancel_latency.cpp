// How long a cancel takes to end work that waits on a peer that never answers: a listening
// socket on 127.0.0.61 that accepts, reads the request and stays silent. Each round begins
// the work, waits until the request has arrived, then a second thread notes the time and
// cancels; the time until the waiting thread is back is the round's figure. Prints median,
// p99 and max per case, and each case's median over the floor's (the bare cross-thread wake
// of the same two threads, measured in the same run).
//
//   cancel_latency [ROUNDS]       (default 300; the plain-flag case runs ROUNDS / 6)
//
// Cases:
//   floor          a Socket::CancelFlag set by one thread, poll() on its descriptor in the other
//   peer command   CGetMemberInfoCommand on its job thread; Cancel(), then WaitDone returns
//   discovery      GetAllIPsInTrovNet with a CCancelToken; Cancel(), then it returns 0
//   plain flag     GetAllIPsInTrovNet with a plain std::atomic<int> (looked at every 100 ms)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/command/GetMemberInfoCommand.h"
#include "core/socket/SocketConnecter.h"
#include "net/device/TrovNetApi.h"
#include "net/http/CancelToken.h"
#include "util/config/HomeFolder.h"
#include "util/config/Timing.h"
#include "util/log/Logger.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kPeerIp = "127.0.0.61";

// Accepts connections, reads what arrives first, counts it and keeps the connection open
// without answering until Release.
class SilentPeer {
public:
    SilentPeer() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        ::inet_pton(AF_INET, kPeerIp, &sa.sin_addr);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            ::listen(m_fd, 64) != 0) {
            std::perror("silent peer");
            std::exit(2);
        }
        socklen_t len = sizeof sa;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len);
        m_port = ntohs(sa.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~SilentPeer() {
        ::shutdown(m_fd, SHUT_RDWR);  // wakes accept()
        m_thread.join();
        Release();
        ::close(m_fd);
    }
    uint16_t Port() const { return m_port; }
    std::string HostPort() const { return std::string(kPeerIp) + ":" + std::to_string(m_port); }

    // Blocks until n requests in all have arrived.
    void WaitForRequests(uint64_t n) {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [&] { return m_requests >= n; });
    }
    uint64_t Requests() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_requests;
    }
    // Closes the held connections.
    void Release() {
        std::lock_guard<std::mutex> lock(m_lock);
        for (int c : m_held)
            ::close(c);
        m_held.clear();
    }

private:
    void Serve() {
        for (;;) {
            const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            char buffer[4096];
            const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
            std::lock_guard<std::mutex> lock(m_lock);
            m_held.push_back(c);
            if (n > 0) {
                ++m_requests;
                m_changed.notify_all();
            }
        }
    }

    int m_fd = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_changed;
    uint64_t m_requests = 0;
    std::vector<int> m_held;
};

// One round: begin() starts the work (returns at once or runs it on this thread through
// waitEnd), the request reaches the peer, then another thread notes the time and calls
// cancel() while this thread blocks in waitEnd(). Returns microseconds from cancel to end.
double Round(SilentPeer& peer, const std::function<void()>& cancel,
             const std::function<void()>& waitEnd) {
    const uint64_t before = peer.Requests();
    std::atomic<int64_t> cancelledAt{0};
    std::thread canceller([&] {
        peer.WaitForRequests(before + 1);
        // Let the waiting thread settle into its wait before the cancel.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        cancelledAt = Clock::now().time_since_epoch().count();
        cancel();
    });
    waitEnd();
    const int64_t endedAt = Clock::now().time_since_epoch().count();
    canceller.join();
    peer.Release();
    return std::chrono::duration<double, std::micro>(Clock::duration(endedAt - cancelledAt.load()))
        .count();
}

struct Figures {
    const char* name;
    std::vector<double> us;
    int failures = 0;  // rounds whose work did not end as cancelled
    double At(double p) const {
        std::vector<double> v = us;
        std::sort(v.begin(), v.end());
        if (v.empty())
            return 0;
        size_t i = static_cast<size_t>(p / 100.0 * static_cast<double>(v.size()) + 0.999999);
        i = std::clamp<size_t>(i, 1, v.size());
        return v[i - 1];
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(6, std::atoi(argv[1])) : 300;
    TrovUtil::Logger::logLev = -1;  // every cancelled exchange would log a failure
    char home[] = "/tmp/quillora-cancel-XXXXXX";
    if (::mkdtemp(home) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    TrovUtil::SetHomeFolder(home);
    // Only the cancel may end the work: every limit is far beyond a round.
    TrovUtil::Timing t = TrovUtil::Timings();
    t.deviceHttpLimitMs = 600000;
    t.socketRecvLimitMs = 600000;
    t.deviceSettleWaitMs = 0;
    TrovUtil::ScopedTiming timing(t);

    SilentPeer peer;
    std::vector<Figures> all;

    // The floor: one thread sets a flag, the other wakes from poll() on its descriptor. The
    // peer gets a plain connection so that the round has its request to wait for.
    {
        Figures f{"floor (flag wake)", {}};
        for (int i = 0; i < rounds; ++i) {
            Socket::CancelFlag flag;
            const int fd = flag.WaitFd();
            Socket::CSocketConnecter conn;
            f.us.push_back(Round(
                peer, [&] { flag = 1; },
                [&] {
                    conn.Connect(kPeerIp, peer.Port(), 5000);
                    const char byte = 0;
                    conn.Send(1, &byte, nullptr);
                    pollfd p{fd, POLLIN, 0};
                    while (flag.load() == 0)
                        ::poll(&p, 1, -1);
                }));
        }
        all.push_back(f);
    }
    {
        Figures f{"peer command (WaitDone)", {}};
        for (int i = 0; i < rounds; ++i) {
            TrovCore::CGetMemberInfoCommand cmd;
            bool ended = false;
            f.us.push_back(Round(
                peer, [&] { cmd.Cancel(); },
                [&] {
                    cmd.Begin(kPeerIp, peer.Port(), 0, 0);
                    ended = cmd.WaitDone(TrovCore::CCommand::kWaitForever);
                }));
            if (!ended || cmd.GetLastError() != 0)
                ++f.failures;
        }
        all.push_back(f);
    }
    {
        Figures f{"discovery (cancel token)", {}};
        for (int i = 0; i < rounds; ++i) {
            TrovNet::CCancelToken token;
            std::vector<std::string> ips;
            int result = -1;
            f.us.push_back(Round(
                peer, [&] { token.Cancel(); },
                [&] {
                    result =
                        TrovNet::CTrovNetApi::GetAllIPsInTrovNet(1, peer.HostPort(), ips, token);
                }));
            if (result != 0)
                ++f.failures;
        }
        all.push_back(f);
    }
    {
        Figures f{"discovery (plain flag)", {}};
        for (int i = 0; i < std::max(1, rounds / 6); ++i) {
            std::atomic<int> flag{0};
            std::vector<std::string> ips;
            int result = -1;
            f.us.push_back(Round(
                peer, [&] { flag = 1; },
                [&] {
                    result =
                        TrovNet::CTrovNetApi::GetAllIPsInTrovNet(1, peer.HostPort(), ips, flag);
                }));
            if (result != 0)
                ++f.failures;
        }
        all.push_back(f);
    }

    const double floor = all.front().At(50);
    std::printf("%-26s %7s %11s %11s %11s %9s %8s\n", "case", "rounds", "median ms", "p99 ms",
                "max ms", "failures", "median/floor");
    for (const Figures& f : all) {
        std::printf("%-26s %7zu %11.3f %11.3f %11.3f %9d %8.1f\n", f.name, f.us.size(),
                    f.At(50) / 1000, f.At(99) / 1000, f.At(100) / 1000, f.failures,
                    floor > 0 ? f.At(50) / floor : 0.0);
    }
    TrovUtil::SetHomeFolder("");
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    int failures = 0;
    for (const Figures& f : all)
        failures += f.failures;
    return failures == 0 ? 0 : 1;
}
