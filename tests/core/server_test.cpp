// The server through real loopback sockets: malformed traffic from a raw socket, headers
// judged before their body, a peer that stops mid-command, floods of idle connections, what a
// connection's end leaves in the log, the accept filter, the local rule (also from a process
// of another user) and the handler table.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/access/PeerAddresses.h"
#include "core/server/AcceptFilter.h"
#include "core/server/HandlerTable.h"
#include "support/ProtocolKit.h"
#include "tests/support/SkipOrFail.h"
#include "util/config/Timing.h"
#include "util/log/Logger.h"

using namespace TrovTest;
using namespace TrovCore;

namespace {

// Reads for up to waitMs and is true only when the peer closed and not one byte came first; a
// reply followed by a close, or a silence that outlasts the wait, both give false.
bool ClosedWithoutReply(RawClient& c, int waitMs = 3000) {
    bool closed = false;
    std::vector<uint8_t> got = c.Read(waitMs, closed);
    return closed && got.empty();
}

// Runs one WHO command and returns the reply bytes as text, or "failed" when the command does not
// succeed. The first character is the server's local flag ('1' or '0') and the rest is the peer
// address the server saw, so "1127.0.0.1" means local and from 127.0.0.1.
std::string Who(const std::string& serverIp, uint32_t port) {
    KitCommand cmd(KIT_WHO, {});
    if (!cmd.Do(serverIp, port))
        return "failed";
    return std::string(cmd.received.begin(), cmd.received.end());
}

}  // namespace

// Each malformed packet is sent as the very first packet of a fresh connection, and the server
// must close that connection without sending anything back. After that, garbage in the middle of a
// command must end only that connection.
TEST(Server, MalformedFirstPacketsEndTheConnectionWithoutReply) {
    KitServer srv;
    ASSERT_TRUE(srv.started);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"wrong magic", Frame(KIT_WHO, PACKET_REQUEST, {}, 'T', 'X')},
        {"unknown type", Frame(KIT_WHO, 7, {})},
        {"type 0", Frame(KIT_WHO, 0, {})},
        {"client end first", Frame(KIT_WHO, PACKET_END, {})},
        {"code 0", Frame(0, PACKET_REQUEST, {})},
        {"code 20", Frame(20, PACKET_REQUEST, {})},
        {"code 255", Frame(255, PACKET_REQUEST, {})},
        {"length over the limit", {0x54, 0x56, KIT_WHO, 1, 0xF9, 0xFF, 0, 0}},
        {"length 4 GiB", {0x54, 0x56, KIT_WHO, 1, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    // Each case gets its own connection, so a connection already closed by one case cannot hide
    // the outcome of the next.
    for (const Case& c : cases) {
        RawClient raw;
        ASSERT_TRUE(raw.Connect("127.0.0.1", srv.port()));
        ASSERT_TRUE(raw.Send(c.bytes));
        EXPECT_TRUE(ClosedWithoutReply(raw)) << c.what;
    }
    // Mid-command garbage ends that command only; the server keeps serving.
    RawClient raw;
    ASSERT_TRUE(raw.Connect("127.0.0.1", srv.port()));
    // Asking for three chunks makes the server send one full data packet and then wait for the
    // client's follow-up, so the connection is in the middle of a command when the bad packet
    // arrives.
    ASSERT_TRUE(raw.Send(Frame(KIT_DOWNLOAD, PACKET_REQUEST, U32Request(3 * MAX_CHUNK))));
    bool closed = false;
    // The third argument caps the read at one 8-byte header plus one chunk, which is exactly the
    // size of the first data packet.
    auto first = raw.Read(3000, closed, 8 + MAX_CHUNK);
    ASSERT_EQ(first.size(), 8u + MAX_CHUNK);
    EXPECT_EQ(first[3], PACKET_DATA);
    // A follow-up packet whose magic bytes are wrong, built the same way as the "wrong magic" case
    // above.
    ASSERT_TRUE(raw.Send(Frame(KIT_DOWNLOAD, PACKET_DATA, {}, 'Z', 'Z')));
    EXPECT_TRUE(ClosedWithoutReply(raw));
    // substr(1) drops the local flag and leaves the address. A new WHO being answered shows the
    // server outlived the bad connection.
    EXPECT_EQ(Who("127.0.0.1", srv.port()).substr(1), "127.0.0.1");
}

TEST(Server, HeaderIsJudgedBeforeItsBodyIsWaitedFor) {
    // The receive limit stays far longer than the wait below: only a header judged on its
    // own ends these connections in time.
    TrovUtil::Timing t = TrovUtil::Timings();
    // A 60 s limit against the 10 s waits at the ClosedWithoutReply call below: a close that came
    // only from the receive limit would arrive too late and fail the case.
    t.socketRecvLimitMs = 60000;
    TrovUtil::ScopedTiming scoped(t);
    KitServer srv;
    ASSERT_TRUE(srv.started);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;  // sent, and nothing after
    } cases[] = {
        {"wrong magic announcing a body", {'X', 'Y', KIT_WHO, 1, 0xE8, 0x03, 0, 0}},
        {"second magic byte wrong, header unfinished", {0x54, 'X'}},
        {"another protocol's first bytes", {'G', 'E', 'T', ' ', '/'}},
        {"length over the limit, no body", {0x54, 0x56, KIT_WHO, 1, 0xF9, 0xFF, 0, 0}},
    };
    for (const Case& c : cases) {
        RawClient raw;
        ASSERT_TRUE(raw.Connect("127.0.0.1", srv.port()));
        ASSERT_TRUE(raw.Send(c.bytes));
        EXPECT_TRUE(ClosedWithoutReply(raw, 10000)) << c.what;
    }
    // No worker means each header was rejected by the reactor itself, before any handler or worker
    // was involved.
    EXPECT_EQ(srv.server.WorkerCount(), 0u);  // none of them ever reached a worker
    EXPECT_EQ(Who("127.0.0.1", srv.port()).substr(1), "127.0.0.1");
}

TEST(Server, NormalConnectionEndsStayOutOfTheLogRealFailuresStayIn) {
    // Naming the folder after the process id keeps parallel runs from sharing one log file.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("srvlog-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string log = (dir / "server.log").string();
    // The log level is process-wide; it is saved here and restored after the log is closed, so
    // later tests run at their own level.
    const int32_t savedLevel = TrovUtil::Logger::logLev;
    TrovUtil::Logger::logLev = TrovUtil::MSG_INFO;
    ASSERT_GE(TrovUtil::Logger::LogFileOpen(log), 0);
    // Reads the whole log file again on each call, so every check sees everything written up to
    // that moment.
    auto logged = [&] {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    {
        TrovUtil::Timing t = TrovUtil::Timings();
        // With a 100 ms receive limit the silent connection below is dropped quickly, which counts
        // as a normal end of a connection.
        t.socketRecvLimitMs = 100;
        t.workerIdleLimitMs = 20;  // workers come and go, as under a real load
        TrovUtil::ScopedTiming scoped(t);
        KitServer srv;
        ASSERT_TRUE(srv.started);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(Who("127.0.0.1", srv.port()).substr(1), "127.0.0.1");
        {
            RawClient idle;  // connects and goes away without a word
            ASSERT_TRUE(idle.Connect("127.0.0.1", srv.port()));
        }
        // Waits up to about 3 s for the connections and then the workers to be gone, so any lines
        // their ends would log are written before the log is checked.
        for (int w = 0; w < 3000 && srv.server.ConnectionCount() != 0; ++w)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (int w = 0; w < 3000 && srv.server.WorkerCount() != 0; ++w)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::string normal = logged();
        // Each of these strings would mean a normal connection end was logged as a failure.
        for (const char* noise : {"ConnectHandleProc Exit", "socket recv error", "ReadOnePacket:"})
            EXPECT_EQ(normal.find(noise), std::string::npos) << noise << " in:\n" << normal;

        // A peer that stops in the middle of a command is a real failure, and says so.
        RawClient raw;
        ASSERT_TRUE(raw.Connect("127.0.0.1", srv.port()));
        ASSERT_TRUE(raw.Send(Frame(KIT_DOWNLOAD, PACKET_REQUEST, U32Request(3 * MAX_CHUNK))));
        bool closed = false;
        // Takes the first data packet and then goes silent. The server's 100 ms receive limit ends
        // the command well within the 3 s wait that follows.
        raw.Read(3000, closed, 8 + MAX_CHUNK);
        EXPECT_TRUE(ClosedWithoutReply(raw));
        // The server is stopped while the log file is still open, so whatever it writes on the way
        // down lands in the file that is checked after the block.
        srv.server.Finish(500);
    }
    TrovUtil::Logger::LogFileClose();
    TrovUtil::Logger::logLev = savedLevel;
    // The record of the mid-command failure must be in the file, unlike the normal ends checked
    // above.
    EXPECT_NE(logged().find("ReadOnePacket:3"), std::string::npos) << logged();
    std::filesystem::remove_all(dir);
}

// A command's next packet that comes slowly (all of it late, or half now and half later) is
// still served whole: the worker that waited for it a moment hands the connection, with the
// bytes it already has, back to the reactor, which completes the packet.
TEST(Server, SlowFollowUpPacketsOfACommandAreServedWhole) {
    TrovUtil::Timing t = TrovUtil::Timings();
    // The worker waits only 5 ms for a follow-up packet, so the 100 ms pauses below always outlast
    // it.
    t.workerFollowUpMs = 5;
    TrovUtil::ScopedTiming scoped(t);
    KitServer srv;
    ASSERT_TRUE(srv.started);
    RawClient raw;
    ASSERT_TRUE(raw.Connect("127.0.0.1", srv.port()));
    // Two full chunks plus 10 bytes: two full data packets, then a last packet of 8 + 10 = 18
    // bytes.
    const uint32_t total = 2 * MAX_CHUNK + 10;
    ASSERT_TRUE(raw.Send(Frame(KIT_DOWNLOAD, PACKET_REQUEST, U32Request(total))));
    bool closed = false;
    std::vector<uint8_t> got = raw.Read(5000, closed, 8 + MAX_CHUNK);
    ASSERT_EQ(got.size(), 8u + MAX_CHUNK);
    const std::vector<uint8_t> goOn = Frame(KIT_DOWNLOAD, PACKET_DATA, {});
    // Half a packet, a pause far beyond the worker's wait, then the rest.
    ASSERT_TRUE(raw.Send({goOn.begin(), goOn.begin() + 3}));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(raw.Send({goOn.begin() + 3, goOn.end()}));
    std::vector<uint8_t> second = raw.Read(5000, closed, 8 + MAX_CHUNK);
    ASSERT_EQ(second.size(), 8u + MAX_CHUNK);
    EXPECT_EQ(second[0], 0x54);
    EXPECT_EQ(second[1], 0x56);
    // The payload byte at pattern offset MAX_CHUNK shows the second packet goes on exactly where
    // the first one ended.
    EXPECT_EQ(second[8], PatternByte(MAX_CHUNK));
    // The whole packet late.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(raw.Send(goOn));
    std::vector<uint8_t> last = raw.Read(5000, closed, 8 + 10);
    ASSERT_EQ(last.size(), 18u);
    // The third packet is marked as the end and starts at pattern offset 2 * MAX_CHUNK, which
    // covers all of total.
    EXPECT_EQ(last[3], PACKET_END);
    EXPECT_EQ(last[8], PatternByte(2 * MAX_CHUNK));
}

TEST(Server, PeerThatStopsMidCommandIsDroppedAfterTheReceiveLimit) {
    TrovUtil::Timing t = TrovUtil::Timings();
    t.socketRecvLimitMs = 100;
    TrovUtil::ScopedTiming scoped(t);
    KitServer srv;
    RawClient raw;
    ASSERT_TRUE(raw.Connect("127.0.0.1", srv.port()));
    // The peer never finishes the header, so only the 100 ms receive limit can end the connection.
    ASSERT_TRUE(raw.Send({0x54, 0x56, KIT_WHO}));  // three bytes of a header, then nothing
    EXPECT_TRUE(ClosedWithoutReply(raw));
    // Waits up to about 3 s for the worker to leave, so the count checked below is the settled
    // one.
    for (int w = 0; w < 3000 && srv.server.WorkerCount() != 0; ++w)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(srv.server.WorkerCount(), 0u);
}

TEST(Server, FloodOfIdleAndTricklingConnectionsDoesNotKeepACommandOut) {
    KitServer srv;
    // 40 idle and 6 trickling connections are more than the 8 workers allowed. The command can
    // only be served if these connections do not each hold a worker.
    srv.server.SetMaxWorkers(8);
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 40; ++i) {
        idle.push_back(std::make_unique<RawClient>());
        idle.back()->Connect("127.0.0.1", srv.port());
    }
    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<RawClient>> tricklers;
    for (int i = 0; i < 6; ++i) {
        tricklers.push_back(std::make_unique<RawClient>());
        tricklers.back()->Connect("127.0.0.1", srv.port());
    }
    // Every 20 ms each trickler sends a single byte that could start a header, so none of them
    // ever finishes a header.
    std::thread trickle([&] {
        const std::vector<uint8_t> one = {0x54};
        while (!stop.load()) {
            for (auto& c : tricklers)
                c->Send(one);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // Gives the flood 300 ms to be accepted and settle before the command is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    KitCommand cmd(KIT_DOWNLOAD, U32Request(1 << 20));
    // Begin runs the 1 MiB download without blocking; the loop below polls for its end for up to
    // about 20 s.
    cmd.Begin("127.0.0.1", srv.port(), 0, 0);
    for (int w = 0; w < 20000 && !cmd.IsEnded(); ++w)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
    trickle.join();
    ASSERT_TRUE(cmd.IsEnded());
    EXPECT_EQ(cmd.GetLastError(), 0u);
    EXPECT_EQ(cmd.received.size(), 1u << 20);
    // Even under the flood, the pool never grows past its bound.
    EXPECT_LE(srv.server.WorkerCount(), 8u);
}

TEST(Server, AcceptFilterKeepsOutOtherSubnets) {
    CAcceptFilter loop = CAcceptFilter::ForServer("127.0.0.1", true);
    EXPECT_TRUE(loop("127.0.0.1"));
    EXPECT_TRUE(loop("127.9.8.7"));
    EXPECT_FALSE(loop("10.0.0.1"));
    EXPECT_FALSE(loop("garbage"));

    CSubnet net;
    ASSERT_TRUE(CSubnet::Parse("192.168.10.77/24", net));
    CAcceptFilter lan({net}, true);
    EXPECT_TRUE(lan("192.168.10.1"));
    EXPECT_FALSE(lan("192.168.11.1"));
    CSubnet member;
    ASSERT_TRUE(CSubnet::Parse("10.20.0.0/16", member));
    // Member subnets are set through a static call and also reach a filter built before the call.
    // They are cleared again at once so later tests do not inherit them.
    CAcceptFilter::SetMemberSubnets(std::make_shared<const std::vector<CSubnet>>(1, member));
    EXPECT_TRUE(lan("10.20.3.4"));
    CAcceptFilter::SetMemberSubnets(nullptr);
    EXPECT_FALSE(lan("10.20.3.4"));
    // Refused forms: a prefix over 32, a three-part address, an empty prefix and a prefix that is
    // not a number.
    for (const char* bad : {"1.2.3.4/33", "1.2.3/8", "1.2.3.4/", "1.2.3.4/x"})
        EXPECT_FALSE(CSubnet::Parse(bad, net)) << bad;

    // Through the server: a refused peer is closed before any handler runs.
    KitServer srv("127.0.0.1", [](const std::string&) { return false; });
    RawClient raw;
    ASSERT_TRUE(raw.Connect("127.0.0.1", srv.port()));
    raw.Send(Frame(KIT_WHO, PACKET_REQUEST, {}));
    EXPECT_TRUE(ClosedWithoutReply(raw));

    // The default filter of a server on 127.0.0.2 is the loopback subnet it lives in.
    CServer dflt;
    // A null filter makes Initialize use its default filter.
    ASSERT_TRUE(dflt.Initialize("127.0.0.2", 0, nullptr, KitFactory));
    EXPECT_EQ(Who("127.0.0.2", dflt.GetBoundPort()), "0127.0.0.1");
    dflt.Finish(500);
}

TEST(Server, LocalRuleSameUserOnTheLoopbackServerOnly) {
    // This process's own connection to the loopback server is local.
    KitServer loop("127.0.0.1");
    ASSERT_TRUE(loop.started);
    EXPECT_EQ(Who("127.0.0.1", loop.port()), "1127.0.0.1");

    // The same user on another server is remote, whatever the address looks like.
    KitServer other("127.0.0.3");
    ASSERT_TRUE(other.started);
    EXPECT_EQ(Who("127.0.0.3", other.port())[0], '0');

    // A test that moves the loopback server moves the rule with it.
    SetLoopbackServerAddress("127.0.0.3");
    EXPECT_EQ(Who("127.0.0.3", other.port())[0], '1');
    EXPECT_EQ(Who("127.0.0.1", loop.port())[0], '0');
    SetLoopbackServerAddress("");
    EXPECT_EQ(Who("127.0.0.1", loop.port())[0], '1');
}

TEST(Server, LocalRuleAnotherUsersProcessIsRemote) {
    if (::geteuid() != 0)
        TROV_SKIP_OR_FAIL_IN_CI("needs root to run a child as another user");
    KitServer loop("127.0.0.1");
    ASSERT_TRUE(loop.started);
    const uint32_t port = loop.port();
    const std::vector<uint8_t> request = Frame(KIT_WHO, PACKET_REQUEST, {});
    const std::vector<uint8_t> end = Frame(KIT_WHO, PACKET_END, {});
    // Forks a child that makes a raw WHO request over loopback. It exits with 1 when the reply's
    // local flag is '1' and with 0 otherwise, and uses 3 to 6 for the step that failed. The parent
    // returns -1 if the child did not exit normally.
    auto runAs = [&](uid_t uid) -> int {
        pid_t pid = ::fork();
        if (pid == 0) {
            // A uid of 0 keeps the child as the same user as the parent. Otherwise the group is
            // dropped first, because once setuid gives up root the process can no longer change
            // its group.
            if (uid != 0 && (::setgid(65534) != 0 || ::setuid(uid) != 0))
                ::_exit(3);
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0)
                ::_exit(4);
            if (::send(fd, request.data(), request.size(), 0) != (ssize_t)request.size())
                ::_exit(5);
            uint8_t reply[64];
            size_t got = 0;
            // Nine bytes are the 8-byte header plus the first payload byte, which is the local
            // flag read below.
            while (got < 9) {
                ssize_t n = ::recv(fd, reply + got, sizeof(reply) - got, 0);
                if (n <= 0)
                    ::_exit(6);
                got += static_cast<size_t>(n);
            }
            ::send(fd, end.data(), end.size(), 0);
            ::_exit(reply[8] == '1' ? 1 : 0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(runAs(0), 1);      // a same-user process: local
    EXPECT_EQ(runAs(65534), 0);  // nobody: remote
}

TEST(Server, HandlerTableNamesEveryCommandCode) {
    EXPECT_EQ(FindHandlerEntry(0), nullptr);
    EXPECT_EQ(FindHandlerEntry(20), nullptr);
    const char* names[] = {"CGetFileHandler",
                           "CPutFileHandler",
                           "CGetFileListHandler",
                           "CGetFilePropertyHandler",
                           "CGetFileListForCopyHandler",
                           "CCreateFileHandler",
                           "CCheckFileExistHandler",
                           "CDeleteFileHandler",
                           "CRenameFileHandler",
                           "CGetFileTypeHandler",
                           "CSearchFileHandler",
                           "CCreateLinkHandler",
                           "CGetMemberInfoHandler",
                           "CSendChatMsgHandler",
                           "CGetLinkInfoHandler",
                           "CLockFileHandler",
                           "CGetTrovModeChangeTimeHandler",
                           "CGetFileSystemHandler",
                           "CGetDiskCapacityHandler"};
    // Codes 1 to 19 each find an entry carrying that code and the name at index code - 1; codes 0
    // and 20 are checked above as the bounds.
    for (uint8_t code = 1; code <= 19; ++code) {
        const HandlerTableEntry* e = FindHandlerEntry(code);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->code, code);
        EXPECT_STREQ(e->name, names[code - 1]);
    }
    // Three bytes are shorter than a header, so no handler can be made from them.
    const uint8_t shortPacket[] = {0x54, 0x56, 1};
    EXPECT_EQ(CreateHandler(shortPacket, sizeof(shortPacket), Socket::PeerInfo{}), nullptr);
    // A complete packet with command code 0 also gives no handler.
    auto zero = Frame(0, PACKET_REQUEST, {});
    EXPECT_EQ(CreateHandler(zero.data(), static_cast<uint32_t>(zero.size()), {}), nullptr);
}
