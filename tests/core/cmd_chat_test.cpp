// Chat delivery and the mode-change-time exchange against real servers on loopback: the
// recipient check, the sender check, the hand-over to the program only after the sender's
// PACKET_END, GetToName, and the 48-byte record through the program's function.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/command/GetTrovModeChangeTimeCommand.h"
#include "core/command/SendChatMsgCommand.h"
#include "core/protocol/SharedRecords.h"
#include "core/store/UserManager.h"
#include "shared/GlobalData.h"
#include "tests/core/support/MemberFixture.h"
#include "tests/core/support/ProtocolKit.h"

namespace {

using namespace TrovCore;

// Sets up, on the member servers, a user store in the test folder with the id "alice-id". Each
// message the sink delivers is copied into m_received under m_mutex.
class ChatTest : public TrovTest::MemberFixture {
protected:
    void SetUp() override {
        MemberFixture::SetUp();
        // Both calls return 1 on success. The recipient check compares against the id set here.
        ASSERT_EQ(CUserManager::Instance().Initialize(m_dir / "User.xml"), 1);
        ASSERT_EQ(CUserManager::Instance().ChangeUserID("alice-id"), 1);
        SetChatMessageSink([this](std::unique_ptr<StRecvChatMsg> m) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.push_back(*m);
        });
    }
    void TearDown() override {
        // The sink and store hooks are global. Clearing them before the base TearDown keeps a
        // later test from calling lambdas that capture this fixture.
        SetChatMessageSink(nullptr);
        SetChatMessageStore(nullptr);
        MemberFixture::TearDown();
    }
    std::vector<StRecvChatMsg> Received() {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Returns a copy taken under the lock, so the caller can read it while deliveries keep
        // appending.
        return m_received;
    }
    // The handler posts on its worker thread after our PACKET_END: wait for it briefly.
    std::vector<StRecvChatMsg> WaitReceived(size_t n) {
        // Polls at most 2000 times, 1 ms apart, and returns whatever has arrived. The caller
        // checks the count, so a timeout shows up as a size mismatch.
        for (int i = 0; i < 2000 && Received().size() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Received();
    }
    uint32_t Send(const char* ip, uint32_t port, const std::string& fromIP, const std::string& toID,
                  const std::string& text = "hello") {
        CSendChatMsgCommand c;
        // "bob-id" writes to the list "alice-id;carol-id". fromIP is the address the sender claims
        // for itself, and toID is the user this particular send is meant for. The result is the
        // last error, 0 when accepted.
        c.Begin(ip, port, "bob-id", "Bob", fromIP, "alice-id;carol-id", "Alice;Carol",
                "127.0.0.2;127.0.0.3", "1700000000", text, toID, 1, 0);
        return c.GetLastError();
    }

    std::mutex m_mutex;
    std::vector<StRecvChatMsg> m_received;
};

TEST_F(ChatTest, OnlyMessagesForThisUserFromTheirRealSenderArrive) {
    struct Case {
        const char* what;
        const char* ip;
        bool local;
        const char* fromIP;
        const char* toID;
        uint32_t code;
    } cases[] = {
        {"another user", kRemoteIP, false, "127.0.0.1", "carol-id", WRONG_RECIPIENT},
        {"id differing in case", kRemoteIP, false, "127.0.0.1", "Alice-ID", WRONG_RECIPIENT},
        {"sender claiming another address", kRemoteIP, false, "10.9.8.7", "alice-id",
         GENERAL_ERROR},
        {"this PC's own program", kLocalIP, true, "10.9.8.7", "alice-id", 0},
        {"a remote member as itself", kRemoteIP, false, "127.0.0.1", "alice-id", 0},
    };
    // accepted counts the cases accepted so far. A refused message that still got delivered would
    // show up as a count above it.
    size_t accepted = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Send(c.ip, c.local ? LocalPort() : RemotePort(), c.fromIP, c.toID,
                       std::string("to ") + c.what + " <&> 日本"),
                  c.code);
        if (c.code == 0)
            ++accepted;
        const std::vector<StRecvChatMsg> got = WaitReceived(accepted);
        ASSERT_EQ(got.size(), accepted);
    }
    // The last accepted case is the remote member. Each field must arrive as sent.
    const StRecvChatMsg m = Received().back();
    EXPECT_EQ(m.strFromID, "bob-id");
    EXPECT_EQ(m.strFromName, "Bob");
    EXPECT_EQ(m.strFromIP, "127.0.0.1");
    EXPECT_EQ(m.strToIDs, "alice-id;carol-id");
    EXPECT_EQ(m.strToNames, "Alice;Carol");
    EXPECT_EQ(m.strToIPs, "127.0.0.2;127.0.0.3");
    EXPECT_EQ(m.strSendDT, "1700000000");
    EXPECT_EQ(m.strChatMsg, "to a remote member as itself <&> 日本");
}

TEST_F(ChatTest, MessageReachesTheProgramOnlyAfterTheSenderEnds) {
    // The request is built by hand and sent on a raw connection, so the test decides when
    // PACKET_END goes out. The nine strings follow the order Begin takes them.
    CPacketWriter w;
    for (const char* s : {"bob-id", "Bob", "127.0.0.1", "alice-id", "Alice", "127.0.0.2",
                          "1700000000", "hi", "alice-id"})
        w.WriteString(s, true);
    TrovTest::RawClient raw;
    ASSERT_TRUE(raw.Connect(kRemoteIP, RemotePort()));
    ASSERT_TRUE(raw.Send(TrovTest::Frame(CMD_SEND_CHAT_MSG, PACKET_REQUEST, w.Bytes())));
    bool closed = false;
    // Reads the 8-byte reply header. Byte 3 is the packet type, and PACKET_DATA means accepted.
    const std::vector<uint8_t> reply = raw.Read(2000, closed, 8);
    ASSERT_EQ(reply.size(), 8u);
    EXPECT_EQ(reply[3], PACKET_DATA);
    // 50 ms gives an early delivery time to show. An empty list proves the message waits for the
    // end packet.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(Received().empty()) << "shown before the sender completed";
    ASSERT_TRUE(raw.Send(TrovTest::Frame(CMD_SEND_CHAT_MSG, PACKET_END, {})));
    EXPECT_EQ(WaitReceived(1).size(), 1u);
}

// The program's store hook runs before the acceptance: a sender that has seen its message
// accepted can rely on it being kept, also when it never completes the exchange. A failed
// store refuses the message, and nothing is shown.
TEST_F(ChatTest, MessageIsStoredBeforeItIsAcceptedAndRefusedWhenNotStored) {
    std::vector<std::string> stored;
    bool storeWorks = true;
    // The server calls this hook while the test reads stored, so both sides lock m_mutex.
    // Returning false reports a failed store.
    SetChatMessageStore([&](const StRecvChatMsg& m) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (storeWorks)
            stored.push_back(m.strChatMsg);
        return storeWorks;
    });
    auto storedCount = [&] {
        std::lock_guard<std::mutex> lock(m_mutex);
        return stored.size();
    };
    CPacketWriter w;
    for (const char* s : {"bob-id", "Bob", "127.0.0.1", "alice-id", "Alice", "127.0.0.2",
                          "1700000000", "kept", "alice-id"})
        w.WriteString(s, true);
    {
        // The client lives in its own scope, so leaving the scope closes the connection without
        // PACKET_END.
        TrovTest::RawClient raw;
        ASSERT_TRUE(raw.Connect(kRemoteIP, RemotePort()));
        ASSERT_TRUE(raw.Send(TrovTest::Frame(CMD_SEND_CHAT_MSG, PACKET_REQUEST, w.Bytes())));
        bool closed = false;
        const std::vector<uint8_t> reply = raw.Read(2000, closed, 8);
        ASSERT_EQ(reply.size(), 8u);
        ASSERT_EQ(reply[3], PACKET_DATA);
        // The acceptance has been read already. A store made only after acceptance could still
        // leave the count at 0 here.
        EXPECT_EQ(storedCount(), 1u) << "accepted before it was stored";
        // The sender goes away without its PACKET_END: stored, not shown.
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(Received().empty());

    // A full exchange afterwards is stored and shown, which brings the store count to 2.
    EXPECT_EQ(Send(kRemoteIP, RemotePort(), "127.0.0.1", "alice-id", "shown"), 0u);
    EXPECT_EQ(WaitReceived(1).size(), 1u);
    EXPECT_EQ(storedCount(), 2u);

    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The flag is changed under the lock because the hook reads it on the server's side.
        storeWorks = false;
    }
    EXPECT_EQ(Send(kRemoteIP, RemotePort(), "127.0.0.1", "alice-id", "lost"), GENERAL_ERROR);
    // Refusals by the checks come first and do not reach the store.
    EXPECT_EQ(Send(kRemoteIP, RemotePort(), "127.0.0.1", "carol-id"), WRONG_RECIPIENT);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Neither the failed store nor the wrong recipient was shown or stored, so the counts stay at
    // 1 and 2.
    EXPECT_EQ(Received().size(), 1u);
    EXPECT_EQ(storedCount(), 2u);
}

// Sends a raw chat request to this PC's own server and ends the exchange when accepted;
// returns the reply's packet type (0 when none came).
uint8_t RawChat(uint32_t port, const std::vector<uint8_t>& request) {
    // Returns 0 if the connect or send fails or fewer than 8 bytes come back. PACKET_END is sent
    // only after PACKET_DATA, so an accepted message gets delivered.
    TrovTest::RawClient raw;
    if (!raw.Connect("127.0.0.1", port) ||
        !raw.Send(TrovTest::Frame(CMD_SEND_CHAT_MSG, PACKET_REQUEST, request)))
        return 0;
    bool closed = false;
    const std::vector<uint8_t> reply = raw.Read(2000, closed, 8);
    if (reply.size() < 8)
        return 0;
    if (reply[3] == PACKET_DATA)
        raw.Send(TrovTest::Frame(CMD_SEND_CHAT_MSG, PACKET_END, {}));
    return reply[3];
}

TEST_F(ChatTest, AllEmptyStringsAreEighteenBytesAndMatchAnEmptyUserId) {
    // With the user id "", an empty toID matches. The request holds nine strings, and 18 zero
    // bytes make them all empty at two bytes each.
    ASSERT_EQ(CUserManager::Instance().ChangeUserID(""), 1);
    // From this PC's own program: an empty sender address is not checked there.
    EXPECT_EQ(RawChat(LocalPort(), std::vector<uint8_t>(18, 0)), PACKET_DATA);
    ASSERT_EQ(WaitReceived(1).size(), 1u);
    EXPECT_EQ(Received()[0].strChatMsg, "");
    // A request cut inside its strings is refused and delivers nothing.
    EXPECT_EQ(RawChat(LocalPort(), std::vector<uint8_t>(16, 0)), PACKET_ERROR);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Received().size(), 1u);
}

TEST(ChatCommand, GetToName) {
    struct Case {
        const char* ids;
        const char* names;
        const char* to;
        const char* expected;
    } cases[] = {
        {"a;b;c", "A;B;C", "b", "B"},
        {"a;b;c", "A;B", "b", ""},
        {"a;b;c", "A;B;C", "x", ""},
        {"a;b;b", "A;B1;B2", "b", "B1"},
    };
    for (const Case& c : cases) {
        CSendChatMsgCommand cmd;
        // Nothing listens on the closed port; only the stored strings matter here.
        cmd.SetConnTimeout(200);
        cmd.Begin("127.0.0.1", TrovTest::ClosedPort(), "", "", "", c.ids, c.names, "", "", "", c.to,
                  1, 0);
        EXPECT_EQ(cmd.GetToName(), c.expected) << c.ids << " / " << c.names << " / " << c.to;
    }
}

// The program's mode-change-time function, as the tests script it.
int32_t g_answer = 1;
// The address the scripted function was handed, compared after each case.
std::string g_seenIP;
// Records the address and returns 0 when g_answer is 0. Otherwise it sets the change time and adds
// 600 to the client time (1700000000 becomes 1700000600), then returns 1.
int32_t ScriptedModeChangeTime(TrovGlobal::CLIENTLISTINFO* info) {
    g_seenIP = info->GetClientIP();
    if (g_answer == 0)
        return 0;
    info->llChangeTime = 1700000600;
    info->llClientTime = info->llClientTime + 600;
    return 1;
}

// Set in GlobalData, the function pointer is what the server calls. On failure, info keeps a
// change time of 0 and its client time. The address stays the same in every case.
TEST_F(ChatTest, ModeChangeTimeRecord) {
    TrovGlobal::GlobalData global;
    global.pfnGetModeChangeTime = &ScriptedModeChangeTime;
    SetGlobalDataPointer(&global);
    struct Case {
        int32_t answer;
        bool haveFunction;
        uint32_t code;
    } cases[] = {{1, true, 0}, {0, true, GENERAL_ERROR}, {1, false, GENERAL_ERROR}};
    for (const Case& c : cases) {
        // The label answer + 10 × haveFunction names the three cases 11, 10 and 1.
        SCOPED_TRACE(c.answer + 10 * c.haveFunction);
        g_answer = c.answer;
        global.pfnGetModeChangeTime = c.haveFunction ? &ScriptedModeChangeTime : nullptr;
        TrovGlobal::CLIENTLISTINFO info;
        info.SetClientIP("192.168.10.123");
        info.llClientTime = 1700000000;
        CGetTrovModeChangeTimeCommand cmd;
        cmd.Begin(kRemoteIP, RemotePort(), &info, 1, 0);
        EXPECT_EQ(cmd.GetLastError(), c.code);
        EXPECT_EQ(info.GetClientIP(), "192.168.10.123");
        EXPECT_EQ(info.llChangeTime, c.code == 0 ? 1700000600 : 0);
        EXPECT_EQ(info.llClientTime, c.code == 0 ? 1700000600 : 1700000000);
        if (c.haveFunction) {
            EXPECT_EQ(g_seenIP, "192.168.10.123");
        }
    }
    // global goes out of scope at the end of the test, so the pointer is cleared before that.
    SetGlobalDataPointer(nullptr);
}

TEST_F(ChatTest, ModeChangeTimeRequestIsExactly48Bytes) {
    TrovGlobal::CLIENTLISTINFO info;
    info.SetClientIP("10.0.0.1");
    info.llClientTime = -2;
    uint8_t bytes[48];
    // ToBytes gives the exact 48 bytes the request must carry after its 8-byte header.
    info.ToBytes(bytes);
    // Served by a scripted server that records the request.
    std::vector<uint8_t> request;
    TrovTest::ScriptServer server([&](int fd, int) {
        request = TrovTest::ScriptServer::ReadPacket(fd);
        std::vector<uint8_t> answer(bytes, bytes + 48);
        // The reply is the same record with byte 32 set to 7. The test then expects llChangeTime
        // to be 7.
        answer[32] = 7;  // change time 7
        TrovTest::ScriptServer::Write(
            fd, TrovTest::Frame(CMD_GET_TROV_MODE_CHANGE_TIME, PACKET_END, answer));
        // Reading the client's end packet before returning lets the client finish its exchange
        // before this connection is closed.
        TrovTest::ScriptServer::ReadPacket(fd);  // the client's PACKET_END
    });
    CGetTrovModeChangeTimeCommand cmd;
    cmd.Begin("127.0.0.1", server.port(), &info, 1, 0);
    EXPECT_EQ(cmd.GetLastError(), 0u);
    ASSERT_EQ(request.size(), 8u + 48u);
    // Byte 2 of the request header holds the command code.
    EXPECT_EQ(request[2], CMD_GET_TROV_MODE_CHANGE_TIME);
    EXPECT_TRUE(std::equal(bytes, bytes + 48, request.begin() + 8));
    EXPECT_EQ(info.llChangeTime, 7);
}

}  // namespace
