// The server under hostile load, through real loopback sockets: idle and trickling
// connections from one address neither keep another address's command out nor leave threads,
// workers or descriptors behind, and the connection bounds drop the flooding address's
// connections, never another's. Assertions are on counts only.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/ProtocolKit.h"
#include "util/config/Timing.h"

using namespace TrovTest;
using namespace TrovCore;

namespace {

// A raw client whose connection leaves from a chosen loopback address.
struct SourceClient {
    int fd = -1;
    SourceClient(const std::string& from, uint32_t port) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in src{};
        src.sin_family = AF_INET;
        ::inet_pton(AF_INET, from.c_str(), &src.sin_addr);
        sockaddr_in dst{};
        dst.sin_family = AF_INET;
        dst.sin_port = htons(static_cast<uint16_t>(port));
        dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof(src)) != 0 ||
            ::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof(dst)) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~SourceClient() {
        if (fd >= 0)
            ::close(fd);
    }
    bool Send(const std::vector<uint8_t>& b) {
        return fd >= 0 &&
               ::send(fd, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
    }
    // One whole reply packet, or empty when the connection ends first.
    std::vector<uint8_t> ReadPacket() { return ScriptServer::ReadPacket(fd); }
};

size_t OpenDescriptors() {
    size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d) != nullptr)
            ++n;
        ::closedir(d);
    }
    return n;
}

size_t Threads() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::stoul(line.substr(8));
    return 0;
}

template <typename Pred>
bool WaitFor(Pred done, int limitMs = 10000) {
    for (int w = 0; w < limitMs && !done(); ++w)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

// A whole download of n bytes over one connection from `from`: request, a DATA request per
// part, END.
bool Download(const std::string& from, uint32_t port, uint32_t n) {
    SourceClient c(from, port);
    if (!c.Send(Frame(KIT_DOWNLOAD, PACKET_REQUEST, U32Request(n))))
        return false;
    size_t got = 0;
    for (;;) {
        std::vector<uint8_t> p = c.ReadPacket();
        if (p.size() < 8)
            return false;
        for (size_t i = 8; i < p.size(); ++i)
            if (p[i] != PatternByte(got + i - 8))
                return false;
        got += p.size() - 8;
        if (p[3] == PACKET_END)
            break;
        if (p[3] != PACKET_DATA || !c.Send(Frame(KIT_DOWNLOAD, PACKET_DATA, {})))
            return false;
    }
    c.Send(Frame(KIT_DOWNLOAD, PACKET_END, {}));
    return got == n;
}

TrovUtil::Timing SmallLimits() {
    TrovUtil::Timing t = TrovUtil::Timings();
    t.workerIdleLimitMs = 100;
    t.socketRecvLimitMs = 20000;  // longer than the test: nothing ends by its time limit
    t.serverMaxConnections = 512;
    t.serverMaxConnectionsPerPeer = 128;
    return t;
}

}  // namespace

TEST(ServerFlood, IdleAndTricklingFloodKeepsNoCommandOutAndLeavesNothingBehind) {
    TrovUtil::ScopedTiming scoped(SmallLimits());
    KitServer srv;
    ASSERT_TRUE(srv.started);
    srv.server.SetMaxWorkers(4);
    // Warm up once so that lazily made process state does not count as the flood's.
    ASSERT_TRUE(Download("127.0.0.3", srv.port(), 1000));
    ASSERT_TRUE(WaitFor([&] { return srv.server.WorkerCount() == 0; }));
    const size_t fdsBefore = OpenDescriptors();
    const size_t threadsBefore = Threads();

    for (int round = 0; round < 2; ++round) {
        std::vector<std::unique_ptr<SourceClient>> idle;
        for (int i = 0; i < 200; ++i)
            idle.push_back(std::make_unique<SourceClient>("127.0.0.2", srv.port()));
        // Tricklers send a valid header announcing a body, then the body a byte at a time.
        std::vector<std::unique_ptr<SourceClient>> tricklers;
        for (int i = 0; i < 50; ++i) {
            tricklers.push_back(std::make_unique<SourceClient>("127.0.0.2", srv.port()));
            tricklers.back()->Send({0x54, 0x56, KIT_WHO, PACKET_REQUEST, 0xE8, 0x03, 0, 0});
        }
        std::atomic<bool> stop{false};
        std::thread trickle([&] {
            while (!stop.load()) {
                for (auto& c : tricklers)
                    c->Send({0x01});
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(Download("127.0.0.3", srv.port(), 1 << 20)) << "round " << round;
        // Held connections and workers stay within their bounds while the flood lasts.
        EXPECT_LE(srv.server.ConnectionCount(), 128u + 1u);
        EXPECT_LE(srv.server.WorkerCount(), 4u);
        EXPECT_GT(srv.server.DroppedCount(), 0u);  // 250 from one address: some had to go
        stop = true;
        trickle.join();
        idle.clear();
        tricklers.clear();
        EXPECT_TRUE(WaitFor([&] { return srv.server.ConnectionCount() == 0; }));
        EXPECT_TRUE(WaitFor([&] { return srv.server.WorkerCount() == 0; }));
        EXPECT_TRUE(WaitFor([&] { return OpenDescriptors() == fdsBefore; }))
            << OpenDescriptors() << " descriptors, " << fdsBefore << " before";
        // None left behind. (Fewer is fine: a thread of the warm-up, such as its connect
        // thread, may still have been ending when the count was taken.)
        EXPECT_TRUE(WaitFor([&] { return Threads() <= threadsBefore; }))
            << Threads() << " threads, " << threadsBefore << " before";
    }
}

TEST(ServerFlood, BoundsDropTheFloodingAddressNotAnother) {
    TrovUtil::Timing t = SmallLimits();
    struct Case {
        const char* what;
        int64_t perPeer;
        int64_t total;
    } cases[] = {
        {"per-address bound", 32, 512},
        {"total bound: the address with the most goes", 512, 40},
    };
    for (const Case& c : cases) {
        t.serverMaxConnectionsPerPeer = c.perPeer;
        t.serverMaxConnections = c.total;
        TrovUtil::ScopedTiming scoped(t);
        KitServer srv;
        ASSERT_TRUE(srv.started);
        // The other address connects first: its connection is the oldest of all.
        SourceClient other("127.0.0.3", srv.port());
        ASSERT_GE(other.fd, 0);
        ASSERT_TRUE(WaitFor([&] { return srv.server.ConnectionCount() == 1; }));
        std::vector<std::unique_ptr<SourceClient>> flood;
        for (int i = 0; i < 100; ++i)
            flood.push_back(std::make_unique<SourceClient>("127.0.0.2", srv.port()));
        ASSERT_TRUE(WaitFor([&] { return srv.server.DroppedCount() >= 100u - 39u; })) << c.what;
        EXPECT_LE(srv.server.ConnectionCount(), static_cast<size_t>(std::min(c.perPeer, c.total)) + 1)
            << c.what;
        // The early connection of the other address still carries its command.
        ASSERT_TRUE(other.Send(Frame(KIT_WHO, PACKET_REQUEST, {}))) << c.what;
        std::vector<uint8_t> reply = other.ReadPacket();
        ASSERT_GE(reply.size(), 9u) << c.what;
        EXPECT_EQ(std::string(reply.begin() + 9, reply.end()), "127.0.0.3") << c.what;
        // The newest flooding connections are the ones still held.
        SourceClient& newest = *flood.back();
        ASSERT_TRUE(newest.Send(Frame(KIT_WHO, PACKET_REQUEST, {}))) << c.what;
        EXPECT_GE(newest.ReadPacket().size(), 9u) << c.what;
    }
}
