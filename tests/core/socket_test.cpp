// The socket layer: the cancel flag's wake-up descriptor, connect results, cancel and time
// limits of send and receive, the worker pool's reuse and bounds, Stop with busy workers,
// bind retry and address reuse, oversized headers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/socket/PacketStream.h"
#include "support/NetNamespace.h"
#include "support/ProtocolKit.h"
#include "util/config/Timing.h"

using namespace TrovTest;
using namespace TrovCore;
using Socket::CSocketConnecter;

namespace {

// A listening socket whose connections are accepted but never read or written.
struct SilentPeer {
    ScriptServer server{[this](int fd, int) {
        while (!done.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        (void)fd;
    }};
    std::atomic<bool> done{false};
    ~SilentPeer() { done = true; }
};

}  // namespace

TEST(CancelFlag, DescriptorIsReadableExactlyWhileTheFlagIsSet) {
    auto readable = [](int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    };
    Socket::CancelFlag set{1};
    ASSERT_GE(set.WaitFd(), 0);
    EXPECT_TRUE(readable(set.WaitFd()));  // set before anyone watched

    Socket::CancelFlag flag{0};
    const int fd = flag.WaitFd();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(flag.WaitFd(), fd);  // made once
    EXPECT_FALSE(readable(fd));
    flag = 1;
    EXPECT_TRUE(readable(fd));
    EXPECT_EQ(flag.load(), 1);
    flag.store(0);
    EXPECT_FALSE(readable(fd));
    EXPECT_EQ(flag.exchange(1), 0);
    EXPECT_TRUE(readable(fd));
    EXPECT_EQ(flag.exchange(0), 1);
    EXPECT_FALSE(readable(fd));
}

TEST(SocketConnecter, RefusedConnectIsLostAndLeavesNoSocket) {
    CSocketConnecter conn;
    EXPECT_FALSE(conn.Connect("127.0.0.1", ClosedPort(), 2000));
    EXPECT_EQ(conn.GetError(), Socket::SOCKERR_LOST);
    EXPECT_EQ(conn.GetSocket(), -1);
}

// Connections from a given source address do not use up the source ports while closed ones
// wait out TIME_WAIT: in a namespace with twenty ports, two bursts of fifteen connections a
// second apart all connect (a copy of many small files makes a connection per command).
TEST(SocketConnecter, SourceBoundConnectionsReusePortsOfClosedOnes) {
    TrovTest::NetNamespaces ns(1);
    TROV_REQUIRE_NETNS(ns);
    ASSERT_TRUE(TrovTest::NetNamespaces::Run(
        "ip netns exec " + ns.name(0) + " sysctl -qw net.ipv4.ip_local_port_range='40000 40019'"));
    int connected = 0;
    ASSERT_TRUE(ns.RunInside(0, [&] {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(10101);
        inet_pton(AF_INET, "127.0.0.2", &addr.sin_addr);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(listener, 64), 0);
        std::atomic<bool> stop{false};
        std::thread server([&] {  // accepts, and closes once the client has closed
            while (!stop) {
                const int c = ::accept(listener, nullptr, nullptr);
                if (c < 0)
                    break;
                char b;
                while (::read(c, &b, 1) > 0) {
                }
                ::close(c);
            }
        });
        for (int burst = 0; burst < 2; ++burst) {
            if (burst == 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(1100));
            for (int i = 0; i < 15; ++i) {
                Socket::CSocketConnecter conn;
                if (conn.Connect("127.0.0.2", 10101, 2000, nullptr, "127.0.0.1"))
                    ++connected;
                conn.Close();  // the client closes first: the TIME_WAIT is on its side
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        stop = true;
        ::shutdown(listener, SHUT_RDWR);
        server.join();
        ::close(listener);
    }));
    EXPECT_EQ(connected, 30);
}

TEST(SocketConnecter, CancelStopsSendAndReceive) {
    SilentPeer peer;
    CSocketConnecter conn;
    ASSERT_TRUE(conn.Connect("127.0.0.1", peer.server.port(), 2000));
    Socket::CancelFlag cancel{0};

    // Receive: nothing ever comes; another thread sets the flag.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        cancel = 1;
    });
    uint8_t buf[16];
    EXPECT_FALSE(conn.Receive(sizeof(buf), buf, &cancel));
    EXPECT_EQ(conn.GetError(), Socket::SOCKERR_CANCELLED);
    canceller.join();

    // Send: the peer never reads, so the buffers fill and the send waits until cancelled.
    cancel = 0;
    std::vector<uint8_t> big(64 << 20, 0x5A);
    std::thread canceller2([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cancel = 1;
    });
    EXPECT_FALSE(conn.Send(static_cast<uint32_t>(big.size()), big.data(), &cancel));
    EXPECT_EQ(conn.GetError(), Socket::SOCKERR_CANCELLED);
    canceller2.join();
}

TEST(SocketConnecter, TimeLimitsOfSendAndReceive) {
    TrovUtil::Timing t = TrovUtil::Timings();
    t.socketRecvLimitMs = 100;
    t.socketSendLimitMs = 100;
    TrovUtil::ScopedTiming scoped(t);
    SilentPeer peer;
    CSocketConnecter conn;
    ASSERT_TRUE(conn.Connect("127.0.0.1", peer.server.port(), 2000));
    uint8_t buf[4];
    EXPECT_FALSE(conn.Receive(sizeof(buf), buf, nullptr));
    EXPECT_EQ(conn.GetError(), Socket::SOCKERR_TIMEOUT);
    std::vector<uint8_t> big(64 << 20, 1);
    EXPECT_FALSE(conn.Send(static_cast<uint32_t>(big.size()), big.data(), nullptr));
    EXPECT_EQ(conn.GetError(), Socket::SOCKERR_TIMEOUT);
    EXPECT_NE(conn.GetSocket(), -1);  // a failed send or receive leaves the socket open
}

TEST(SocketConnecter, PeerClosingIsLost) {
    ScriptServer closer([](int, int) {});
    CSocketConnecter conn;
    ASSERT_TRUE(conn.Connect("127.0.0.1", closer.port(), 2000));
    uint8_t buf[4];
    EXPECT_FALSE(conn.Receive(sizeof(buf), buf, nullptr));
    EXPECT_EQ(conn.GetError(), Socket::SOCKERR_LOST);
}

TEST(SocketServer, IdleSlotIsReusedAndReportsNoActiveConnection) {
    KitServer srv;
    ASSERT_TRUE(srv.started);
    for (int i = 0; i < 5; ++i) {
        KitCommand cmd(KIT_WHO, {});
        ASSERT_TRUE(cmd.Do("127.0.0.1", srv.port()));
        // The worker closes the connection and turns idle right after the client's end.
        for (int w = 0; w < 2000 && srv.server.HasActiveConnection(); ++w)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(srv.server.ThreadsCreated(), 1u);
    EXPECT_EQ(srv.server.WorkerCount(), 1u);
    EXPECT_FALSE(srv.server.HasActiveConnection());
}

TEST(SocketServer, IdleWorkerLeavesAfterItsLimit) {
    TrovUtil::Timing t = TrovUtil::Timings();
    t.workerIdleLimitMs = 50;
    TrovUtil::ScopedTiming scoped(t);
    KitServer srv;
    KitCommand cmd(KIT_WHO, {});
    ASSERT_TRUE(cmd.Do("127.0.0.1", srv.port()));
    for (int w = 0; w < 3000 && srv.server.WorkerCount() != 0; ++w)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(srv.server.WorkerCount(), 0u);
    const uint64_t before = srv.server.ThreadsCreated();
    EXPECT_TRUE(cmd.Do("127.0.0.1", srv.port()));  // a new worker serves the next one
    EXPECT_GT(srv.server.ThreadsCreated(), before);
}

TEST(SocketServer, StopWithBusyWorkersEndsThemAndFreesEverything) {
    KitServer srv;
    ASSERT_TRUE(srv.started);
    std::vector<std::unique_ptr<KitCommand>> cmds;
    for (int i = 0; i < 4; ++i) {
        cmds.push_back(std::make_unique<KitCommand>(KIT_HOLD, std::vector<uint8_t>{}));
        cmds.back()->Begin("127.0.0.1", srv.port(), 0, 0);
    }
    for (int w = 0; w < 5000 && KitHandler::s_holding.load() < 4; ++w)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(KitHandler::s_holding.load(), 4);
    EXPECT_TRUE(srv.server.HasActiveConnection());
    srv.server.Finish(500);
    EXPECT_EQ(KitHandler::s_holding.load(), 0);
    EXPECT_EQ(srv.server.WorkerCount(), 0u);
    EXPECT_FALSE(CCommand::TestConnection("127.0.0.1", srv.port()));
    for (auto& c : cmds) {
        // The server went away mid-command: the reconnection is refused.
        for (int w = 0; w < 10000 && !c->IsEnded(); ++w)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(c->IsEnded());
        EXPECT_EQ(c->GetLastError(), static_cast<uint32_t>(COMMUNICATION_ERROR));
    }
}

TEST(SocketServer, RestartsAtOnceOnTheSameAddressAndRetriesABusyBind) {
    KitServer first;
    ASSERT_TRUE(first.started);
    const uint32_t port = first.port();
    KitCommand cmd(KIT_DOWNLOAD, U32Request(100000));
    ASSERT_TRUE(cmd.Do("127.0.0.1", port));
    first.server.Finish(500);  // connections of that port are now in TIME_WAIT
    CServer again;
    ASSERT_TRUE(again.Initialize(
        "127.0.0.1", port, [](const std::string&) { return true; }, KitFactory));
    again.Finish(500);

    // Another socket holds the port and lets go within the retry delay.
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ::close(holder);
    });
    CServer third;
    EXPECT_TRUE(third.Initialize(
        "127.0.0.1", port, [](const std::string&) { return true; }, KitFactory));
    release.join();
    third.Finish(500);

    // Held for good: Initialize fails and nothing is left running.
    int keeper = ::socket(AF_INET, SOCK_STREAM, 0);
    ::setsockopt(keeper, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    ASSERT_EQ(::bind(keeper, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(::listen(keeper, 1), 0);
    CServer fourth;
    EXPECT_FALSE(fourth.Initialize("127.0.0.1", port, nullptr, KitFactory));
    fourth.Finish(500);
    ::close(keeper);
}

TEST(PacketStream, OversizedHeaderFailsWithoutReadingOn) {
    ScriptServer liar([](int fd, int) {
        ScriptServer::Write(fd, {0x54, 0x56, 1, 2, 0xF9, 0xFF, 0, 0, 1, 2, 3});
        uint8_t b;
        ScriptServer::ReadExact(fd, &b, 1);
    });
    CSocketConnecter conn;
    ASSERT_TRUE(conn.Connect("127.0.0.1", liar.port(), 2000));
    std::vector<uint8_t> buf(MAX_PACKET_SIZE + 16, 0xEE);
    uint32_t size = 0;
    EXPECT_FALSE(Socket::ReadOnePacket(conn, buf.data(), size, nullptr));
    EXPECT_EQ(conn.GetError(), Socket::SOCKERR_FAILED);
    EXPECT_EQ(buf[8], 0xEE);  // nothing behind the header was written
}
