// A running member (the real start-up, the real loopback server, the real chat store) and a
// chat sender on the wire: an accepted message is already in the day file when the sender
// sees the acceptance, and a start clears the temporary files that killed saves left in the
// member's store folders while leaving everything else alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <pugixml.hpp>
#include <string>

#include "app/session/Session.h"
#include "core/protocol/PacketData.h"
#include "core/store/ChatMsgManager.h"
#include "core/store/UserManager.h"
#include "tests/core/support/ProtocolKit.h"
#include "tests/support/TempDir.h"
#include "util/config/HomeFolder.h"

namespace {

using namespace TrovCore;

bool Exists(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// Gives a file a modification time seconds away from now.
void Touch(const std::string& path, int secondsFromNow) {
    const timespec times[2] = {{::time(nullptr) + secondsFromNow, 0},
                               {::time(nullptr) + secondsFromNow, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class MemberChatStore : public ::testing::Test {
protected:
    void SetUp() override {
        m_port = TrovTest::ClosedPort();
        TrovTest::WriteFile(m_home / "Misc.ini",
                            "[MISC]\nNOUSETROV=1\nSOFTWARE_TYPE=1\nLOGLEVEL=-1\nLOCAL_IP=\n"
                            "PEER_PORT=" + std::to_string(m_port) + "\n");
        TrovApp::SessionOptions o;
        o.home = m_home.path();
        m_session = std::make_unique<TrovApp::CSession>(o);
    }
    void TearDown() override { m_session->Shutdown(); }

    bool Start() {
        TrovApp::UserMessage failure;
        const bool ok = m_session->Start(failure);
        EXPECT_TRUE(ok) << failure.text;
        return ok;
    }

    TrovTest::TempDir m_home;
    uint32_t m_port = 0;
    std::unique_ptr<TrovApp::CSession> m_session;
};

TEST_F(MemberChatStore, AcceptedMessageIsInTheDayFileBeforeTheSenderEnds) {
    ASSERT_TRUE(Start());
    const auto user = m_session->Run([] { return CUserManager::Instance().UserSnapshot(); });
    ASSERT_TRUE(user);
    CPacketWriter w;
    for (const std::string& s : {std::string("bob-id"), std::string("Bob"),
                                 std::string("127.0.0.9"), user->GetID(), std::string("Me"),
                                 std::string("127.0.0.1"), std::string("1700000000"),
                                 std::string("kept <&> \xE6\x97\xA5"), user->GetID()})
        w.WriteString(s, true);
    TrovTest::RawClient raw;
    ASSERT_TRUE(raw.Connect("127.0.0.1", m_port));
    ASSERT_TRUE(raw.Send(TrovTest::Frame(CMD_SEND_CHAT_MSG, PACKET_REQUEST, w.Bytes())));
    bool closed = false;
    const std::vector<uint8_t> reply = raw.Read(5000, closed, 8);
    ASSERT_EQ(reply.size(), 8u);
    ASSERT_EQ(reply[3], PACKET_DATA);

    // The sender has its acceptance and has not ended the exchange: the message is stored.
    const std::string day = m_session->Run(
        [] { return CChatMsgManager::Instance().DayFilePath(std::chrono::system_clock::now()); });
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(day.c_str())) << day;
    pugi::xml_node cm = doc.child("cm");
    ASSERT_TRUE(cm) << "accepted but not stored";
    EXPECT_STREQ(cm.attribute("from_id").value(), "bob-id");
    EXPECT_STREQ(cm.attribute("text").value(), "kept <&> \xE6\x97\xA5");
    EXPECT_FALSE(cm.next_sibling("cm"));
}

TEST_F(MemberChatStore, StartRemovesOnlyStaleTemporaryFilesOfItsStores) {
    const std::string chat = m_home / "ChatMessages";
    TrovTest::MakeDirs(chat);
    struct Case {
        std::string path;
        int age;  // seconds from now of the modification time
        bool removed;
    } cases[] = {
        {chat + "/.20240102.xml.tmp-Ab3xYz", 0, true},   // the chat folder: under its lock
        {chat + "/.20240102.xml.tmp-Ab3xY", -60, false},  // not the save's pattern
        {chat + "/20240102.xml.tmp-Ab3xYz", -60, false},
        {chat + "/.20240102.xml.tmp-Ab3x-z", -60, false},
        {chat + "/20240102.xml", -60, false},
        {m_home / ".User.xml.tmp-q1W2e3", -60, true},    // a save killed before this start
        {m_home / ".Misc.ini.tmp-q1W2e3", 3600, false},  // a save begun after it
    };
    for (const Case& c : cases) {
        TrovTest::WriteFile(c.path, "<partial");
        Touch(c.path, c.age);
    }
    TrovTest::MakeDirs(chat + "/.sub.tmp-AAAAAA");  // a folder of that name stays
    ASSERT_EQ(::symlink((m_home / "target").c_str(), (chat + "/.x.tmp-BBBBBB").c_str()), 0);

    ASSERT_TRUE(Start());
    for (const Case& c : cases)
        EXPECT_EQ(Exists(c.path), !c.removed) << c.path;
    EXPECT_TRUE(Exists(chat + "/.sub.tmp-AAAAAA"));
    EXPECT_TRUE(Exists(chat + "/.x.tmp-BBBBBB"));
}

}  // namespace
