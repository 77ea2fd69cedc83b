// The command client against the real server and against scripted raw servers: exchanges,
// multi-part replies, error packets, malformed replies, reconnection, cancel, time limits.
#include <gtest/gtest.h>
#include <condition_variable>
#include <mutex>

#include <thread>

#include "support/NetNamespace.h"
#include "support/ProtocolKit.h"
#include "util/config/Timing.h"

using namespace TrovTest;
using namespace TrovCore;

namespace {

// Polls IsEnded once a millisecond until the job has ended or ms milliseconds have passed, 10 s by
// default. It returns nothing on timeout, so each caller checks IsEnded itself afterwards. The
// deadline uses the steady clock, so changes to the wall clock neither shorten nor stretch the
// wait.
void WaitEnded(CCommand& c, int ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!c.IsEnded() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

TEST(Command, SingleReplyExchange) {
    KitServer srv;
    ASSERT_TRUE(srv.started);
    KitCommand cmd(KIT_WHO, {});
    EXPECT_TRUE(cmd.Do("127.0.0.1", srv.port()));
    EXPECT_EQ(cmd.GetLastError(), 0u);
    // Checked first so that begin() + 1 below never runs past end() on an empty reply.
    ASSERT_FALSE(cmd.received.empty());
    // The first byte of the reply is skipped; the rest must spell the caller's own loopback
    // address.
    EXPECT_EQ(std::string(cmd.received.begin() + 1, cmd.received.end()), "127.0.0.1");
    // Redo runs the same job again.
    cmd.Redo();
    EXPECT_EQ(cmd.GetLastError(), 0u);
    // One request from Do and one from Redo, so the counter grows across jobs rather than being
    // reset by Redo.
    EXPECT_EQ(cmd.requestsSent.load(), 2);
}

TEST(Command, MultiPartRepliesArriveWholeAndInOrder) {
    KitServer srv;
    ASSERT_TRUE(srv.started);
    // Each case gives the number of bytes asked for and how many parts the reply must arrive in.
    // For example, an empty download still comes as one part, and MAX_CHUNK + 1 bytes needs a
    // second part for its last byte.
    struct Case {
        uint32_t size;
        int parts;
    } cases[] = {{0, 1},
                 {1, 1},
                 {MAX_CHUNK, 1},
                 {MAX_CHUNK + 1, 2},
                 {2 * MAX_CHUNK, 2},
                 {4u << 20, static_cast<int>((4u << 20) / MAX_CHUNK + 1)}};
    for (const Case& c : cases) {
        KitCommand cmd(KIT_DOWNLOAD, U32Request(c.size));
        // With both trailing arguments 0, Begin returns without waiting, so the job is polled with
        // WaitEnded.
        cmd.Begin("127.0.0.1", srv.port(), 0, 0);  // non-blocking
        EXPECT_TRUE(cmd.IsStarted());
        WaitEnded(cmd);
        ASSERT_TRUE(cmd.IsEnded());
        EXPECT_EQ(cmd.GetLastError(), 0u) << c.size;
        EXPECT_EQ(cmd.parts.load(), c.parts) << c.size;
        // Asserted before the byte loop, so indexing received up to c.size stays inside the
        // vector.
        ASSERT_EQ(cmd.received.size(), c.size);
        bool same = true;
        // The loop stops at the first wrong byte, so a failing 4 MiB case does not walk the whole
        // buffer.
        for (size_t i = 0; i < c.size && same; ++i)
            same = cmd.received[i] == PatternByte(i);
        EXPECT_TRUE(same) << c.size;
    }
}

TEST(Command, ErrorPacketGivesItsCodeAndNothingIsSentAfter) {
    std::atomic<bool> silentAfter{false};
    // The handler gets the connection's descriptor and its index. It answers with an error frame
    // that echoes the request's third byte, or 0 when the request is shorter than three bytes.
    // silentAfter becomes true only if the next one-byte read fails, meaning the client closed
    // without sending anything more.
    ScriptServer srv([&](int fd, int) {
        auto req = ScriptServer::ReadPacket(fd);
        ScriptServer::Write(fd, Frame(req.size() > 2 ? req[2] : 0, PACKET_ERROR, {19}));
        uint8_t b;
        silentAfter = !ScriptServer::ReadExact(fd, &b, 1);  // closed without a byte
    });
    KitCommand cmd(KIT_ERROR, {19});
    EXPECT_FALSE(cmd.Do("127.0.0.1", srv.port()));
    EXPECT_EQ(cmd.GetLastError(), 19u);
    // Waits up to about 3 s for the server to take the connection, then 50 ms more so the
    // handler's last read has finished before silentAfter is read.
    for (int i = 0; i < 3000 && srv.connections() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(silentAfter.load());
    // The same through the real server.
    KitServer real;
    KitCommand viaServer(KIT_ERROR, {SHARING_VIOLATION});
    EXPECT_FALSE(viaServer.Do("127.0.0.1", real.port()));
    EXPECT_EQ(viaServer.GetLastError(), static_cast<uint32_t>(SHARING_VIOLATION));
}

TEST(Command, MalformedRepliesEndTheCommand) {
    // Each case holds a label, the raw bytes the server sends back, and the last error the command
    // must report for them.
    struct Case {
        const char* what;
        std::vector<uint8_t> reply;
        uint32_t expected;
    } cases[] = {
        {"wrong magic", Frame(1, PACKET_END, {}, 'X', 'V'), GENERAL_ERROR},
        // Judged by its header alone: the 100 bytes it announces never come.
        {"wrong magic announcing a body", {'X', 'V', 1, 2, 100, 0, 0, 0}, GENERAL_ERROR},
        {"unknown type", Frame(1, 7, {}), GENERAL_ERROR},
        {"error packet of two bytes", Frame(1, PACKET_ERROR, {3, 4}), GENERAL_ERROR},
        {"empty error packet", Frame(1, PACKET_ERROR, {}), GENERAL_ERROR},
        {"error code 0 is no success", Frame(1, PACKET_ERROR, {0}), GENERAL_ERROR},
        {"error code 8 is no success", Frame(1, PACKET_ERROR, {8}), GENERAL_ERROR},
        {"length over the limit", {0x54, 0x56, 1, 2, 0xF9, 0xFF, 0, 0}, COMMUNICATION_ERROR},
        {"length 4 GiB", {0x54, 0x56, 1, 2, 0xFF, 0xFF, 0xFF, 0xFF}, COMMUNICATION_ERROR},
    };
    for (const Case& c : cases) {
        // After sending the scripted reply, the handler blocks on one byte, so the connection
        // stays open until the client acts on the reply.
        ScriptServer srv([&](int fd, int) {
            ScriptServer::ReadPacket(fd);
            ScriptServer::Write(fd, c.reply);
            uint8_t b;
            ScriptServer::ReadExact(fd, &b, 1);
        });
        KitCommand cmd(KIT_DOWNLOAD, U32Request(1));
        EXPECT_FALSE(cmd.Do("127.0.0.1", srv.port())) << c.what;
        EXPECT_EQ(cmd.GetLastError(), c.expected) << c.what;
        // A single connection shows that a bad reply ends the job at once, unlike the lost
        // connection below, which is retried.
        EXPECT_EQ(srv.connections(), 1) << c.what;  // none of these reconnects
    }
}

TEST(Command, LostConnectionRestartsTheCommandABoundedNumberOfTimes) {
    // Closes the first connection after the request, then serves.
    ScriptServer flaky([](int fd, int index) {
        auto req = ScriptServer::ReadPacket(fd);
        // The first connection returns right after reading the request, which closes it before any
        // reply. Later connections answer "ok" and then wait for the client's next packet.
        if (index == 0)
            return;
        ScriptServer::Write(fd, Frame(req[2], PACKET_END, {'o', 'k'}));
        ScriptServer::ReadPacket(fd);
    });
    KitCommand cmd(KIT_WHO, {});
    EXPECT_TRUE(cmd.Do("127.0.0.1", flaky.port()));
    EXPECT_EQ(std::string(cmd.received.begin(), cmd.received.end()), "ok");
    // One request on the dropped connection and one on the connection that answered.
    EXPECT_EQ(cmd.requestsSent.load(), 2);

    // Always closes: the job gives up after its reconnections.
    ScriptServer closer([](int fd, int) { ScriptServer::ReadPacket(fd); });
    // The reconnect limit is static and shared by every command in the process. It is put back to
    // 3 right after Do, before the checks, so later tests see 3 again.
    CCommand::SetMaxReconnects(2);
    KitCommand hopeless(KIT_WHO, {});
    EXPECT_FALSE(hopeless.Do("127.0.0.1", closer.port()));
    CCommand::SetMaxReconnects(3);
    EXPECT_EQ(hopeless.GetLastError(), static_cast<uint32_t>(COMMUNICATION_ERROR));
    // The first attempt plus 2 reconnections gives 3 requests.
    EXPECT_EQ(hopeless.requestsSent.load(), 3);
}

TEST(Command, CancelDuringDownloadAndDuringWaitEndsWithZero) {
    // An endless download: every client packet gets another part.
    ScriptServer endless([](int fd, int) {
        std::vector<uint8_t> part(MAX_CHUNK, 0xAB);
        for (;;) {
            auto pkt = ScriptServer::ReadPacket(fd);
            // The handler stops when a read yields nothing or the client's packet has type
            // PACKET_END. Every other packet gets one more MAX_CHUNK part, so the download never
            // finishes on its own.
            if (pkt.empty() || pkt[3] == PACKET_END)
                return;
            ScriptServer::Write(fd, Frame(pkt[2], PACKET_DATA, part));
        }
    });
    KitCommand cmd(KIT_DOWNLOAD, U32Request(1));
    cmd.Begin("127.0.0.1", endless.port(), 0, 0);
    // Lets 20 parts arrive before cancelling, so the cancel lands in the middle of the transfer.
    while (cmd.parts.load() < 20 && !cmd.IsEnded())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    cmd.Cancel();
    WaitEnded(cmd);
    ASSERT_TRUE(cmd.IsEnded());
    // A cancelled job ends with 0, not with an error code.
    EXPECT_EQ(cmd.GetLastError(), 0u);

    // A server that never answers: the cancel interrupts the receive long before its limit.
    TrovUtil::Timing t = TrovUtil::Timings();
    // A 60 s receive limit means that an end within EndJob's 10 s wait can only come from EndJob
    // itself.
    t.socketRecvLimitMs = 60000;
    TrovUtil::ScopedTiming scoped(t);
    ScriptServer mute([](int fd, int) {
        ScriptServer::ReadPacket(fd);
        uint8_t b;
        while (ScriptServer::ReadExact(fd, &b, 1)) {
        }
    });
    KitCommand waiting(KIT_WHO, {});
    waiting.Begin("127.0.0.1", mute.port(), 0, 0);
    while (mute.connections() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A short pause so the job reaches its receive wait before the check that it is still running.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(waiting.IsEnded());
    waiting.EndJob(10000);
    EXPECT_TRUE(waiting.IsEnded());
    EXPECT_EQ(waiting.GetLastError(), 0u);
}

TEST(Command, ReceiveTimeLimitGivesCommunicationError) {
    TrovUtil::Timing t = TrovUtil::Timings();
    // With a 150 ms limit, the silent server makes the receive time out. The single connection
    // counted below shows that a timeout is not retried.
    t.socketRecvLimitMs = 150;
    TrovUtil::ScopedTiming scoped(t);
    ScriptServer mute([](int fd, int) {
        ScriptServer::ReadPacket(fd);
        uint8_t b;
        ScriptServer::ReadExact(fd, &b, 1);
    });
    KitCommand cmd(KIT_WHO, {});
    EXPECT_FALSE(cmd.Do("127.0.0.1", mute.port()));
    EXPECT_EQ(cmd.GetLastError(), static_cast<uint32_t>(COMMUNICATION_ERROR));
    EXPECT_EQ(mute.connections(), 1);
}

TEST(Command, NothingListeningGivesCommunicationError) {
    KitCommand cmd(KIT_WHO, {});
    // Bounds the connect attempt so the job ends within 2 s even if the port swallows the connect
    // attempt.
    cmd.SetConnTimeout(2000);
    cmd.Begin("127.0.0.1", ClosedPort(), 0, 0);
    WaitEnded(cmd);
    ASSERT_TRUE(cmd.IsEnded());
    EXPECT_EQ(cmd.GetLastError(), static_cast<uint32_t>(COMMUNICATION_ERROR));
    EXPECT_FALSE(cmd.Do("127.0.0.1", ClosedPort()));
    EXPECT_EQ(cmd.GetLastError(), static_cast<uint32_t>(COMMUNICATION_ERROR));
    // Neither job sent anything, because both failed before a connection was made.
    EXPECT_EQ(cmd.requestsSent.load(), 0);
}

TEST(Command, TestConnectionNeedsAListeningPort) {
    KitServer srv;
    ASSERT_TRUE(srv.started);
    EXPECT_TRUE(CCommand::TestConnection("127.0.0.1", srv.port()));
    EXPECT_FALSE(CCommand::TestConnection("127.0.0.1", ClosedPort()));
    EXPECT_FALSE(CCommand::TestConnection("not an address", srv.port()));
}

// Two namespaces on one link where nobody holds 10.77.1.2: what is sent to it is never
// answered.
TEST(Command, UnansweredAddressEndsAfterTheConnectLimitAndEndJobCutsItShort) {
    NetNamespaces ns(2);
    TROV_REQUIRE_NETNS(ns);
    ASSERT_TRUE(ns.Link(0, 1, "10.77.1.1/24", ""));
    ASSERT_TRUE(ns.RunInside(0, [] {
        Socket::CSocketConnecter conn;
        // The raw connecter with a 300 ms limit reports SOCKERR_TIMEOUT and keeps no socket.
        EXPECT_FALSE(conn.Connect("10.77.1.2", 10101, 300));
        EXPECT_EQ(conn.GetError(), Socket::SOCKERR_TIMEOUT);
        EXPECT_EQ(conn.GetSocket(), -1);

        KitCommand cmd(KIT_WHO, {});
        cmd.SetConnTimeout(300);
        EXPECT_FALSE(cmd.Do("10.77.1.2", 10101));
        EXPECT_EQ(cmd.GetLastError(), static_cast<uint32_t>(COMMUNICATION_ERROR));

        // A job stuck in a long connect attempt ends on EndJob, not at the limit.
        KitCommand stuck(KIT_WHO, {});
        // A 600 s connect limit, so an end within EndJob's 10 s can only come from EndJob.
        stuck.SetConnTimeout(600000);
        stuck.Begin("10.77.1.2", 10101, 0, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(stuck.IsEnded());
        stuck.EndJob(10000);
        EXPECT_TRUE(stuck.IsEnded());
        EXPECT_EQ(stuck.GetLastError(), 0u);
    }));
}

// WaitDone blocks until the job thread ends, and gives up on its limit or on a stop flag
// while the job goes on.
// The end observer hears each job's end once, on the job thread, with its result: success,
// and a communication error from a port nobody listens on.
TEST(Command, EndObserverHearsTheResultOfEachJob) {
    KitServer srv;
    ASSERT_TRUE(srv.started);
    struct Case {
        uint32_t port;
        uint8_t result;
    };
    // A served port must report 0, and a closed port must report COMMUNICATION_ERROR.
    const Case cases[] = {{srv.port(), 0}, {TrovTest::ClosedPort(), COMMUNICATION_ERROR}};
    for (const Case& c : cases) {
        std::mutex lock;
        std::condition_variable heard;
        std::vector<uint8_t> results;
        std::thread::id on;
        KitCommand cmd(KIT_DOWNLOAD, U32Request(MAX_CHUNK));
        cmd.SetConnTimeout(2000);
        // The observer records the result and its own thread id under the mutex, then wakes the
        // waiting test thread.
        cmd.SetEndObserver([&](uint8_t result) {
            std::lock_guard<std::mutex> guard(lock);
            results.push_back(result);
            on = std::this_thread::get_id();
            heard.notify_all();
        });
        cmd.Begin("127.0.0.1", c.port, 0, 0);
        std::unique_lock<std::mutex> wait(lock);
        ASSERT_TRUE(
            heard.wait_for(wait, std::chrono::seconds(30), [&] { return !results.empty(); }));
        EXPECT_EQ(results, std::vector<uint8_t>{c.result}) << c.port;
        // The observer ran on the job's thread, not on the thread that called Begin.
        EXPECT_NE(on, std::this_thread::get_id());
        wait.unlock();
        EXPECT_TRUE(cmd.WaitDone(CCommand::kWaitForever));
    }
}

TEST(Command, WaitDoneReturnsWhenTheJobEndsAndNotBefore) {
    KitCommand idle(KIT_WHO, {});
    // WaitDone returns true at once when no job was ever begun.
    EXPECT_TRUE(idle.WaitDone(0));  // nothing begun

    KitServer srv;
    ASSERT_TRUE(srv.started);
    KitCommand quick(KIT_DOWNLOAD, U32Request(3 * MAX_CHUNK));
    quick.Begin("127.0.0.1", srv.port(), 0, 0);
    ASSERT_TRUE(quick.WaitDone(CCommand::kWaitForever));
    EXPECT_TRUE(quick.IsEnded());
    EXPECT_EQ(quick.GetLastError(), 0u);
    EXPECT_EQ(quick.received.size(), 3u * MAX_CHUNK);
    // Once the job has ended, WaitDone with a zero limit keeps returning true.
    EXPECT_TRUE(quick.WaitDone(0));  // stays ended
    quick.Redo();  // a second job is waited for again
    ASSERT_TRUE(quick.WaitDone(CCommand::kWaitForever));
    EXPECT_EQ(quick.requestsSent.load(), 2);

    // A server that never answers: the job runs until it is cancelled.
    TrovUtil::Timing t = TrovUtil::Timings();
    t.socketRecvLimitMs = 60000;
    TrovUtil::ScopedTiming scoped(t);
    ScriptServer mute([](int fd, int) {
        ScriptServer::ReadPacket(fd);
        uint8_t b;
        while (ScriptServer::ReadExact(fd, &b, 1)) {
        }
    });
    KitCommand held(KIT_WHO, {});
    held.Begin("127.0.0.1", mute.port(), 0, 0);
    // The 50 ms limit passes while the job still runs, so WaitDone returns false and the job goes
    // on.
    EXPECT_FALSE(held.WaitDone(50));
    EXPECT_FALSE(held.IsEnded());

    Socket::CancelFlag stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Setting the flag from another thread after 20 ms is what releases the wait below, even
        // though its limit is kWaitForever.
        stop = 1;
    });
    EXPECT_FALSE(held.WaitDone(CCommand::kWaitForever, &stop));
    stopper.join();
    EXPECT_FALSE(held.IsEnded());  // the stop ends the wait, not the job

    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Cancel from another thread ends the job itself, so the same unlimited wait now returns
        // true and the job reports 0.
        held.Cancel();
    });
    EXPECT_TRUE(held.WaitDone(CCommand::kWaitForever));
    canceller.join();
    EXPECT_TRUE(held.IsEnded());
    EXPECT_EQ(held.GetLastError(), 0u);
}
