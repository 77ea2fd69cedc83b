// Chat below the windows: a message sent to the members of a conversation (one command per
// member, the message kept only when all took it, a retry to the failed ones only), the rule
// that routes a received message to its conversation, and the history's days and period.
// Members run as sessions in this process on loopback addresses; "A" is this PC.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "app/chat/ChatHistory.h"
#include "app/chat/ChatSend.h"
#include "app/chat/Conversation.h"
#include "core/protocol/Codes.h"
#include "core/store/UserManager.h"
#include "tests/app/support/MemberFixture.h"
#include "tests/app/support/SessionProbe.h"
#include "tests/support/TempDir.h"
#include "util/misc/Misc.h"

using TrovApp::CConversation;
using TrovApp::ChatDate;
using TrovApp::ChatMember;
using TrovApp::ChatSendResult;
using TrovTest::TestMember;

namespace {

const std::string kIpA = "127.81.0.2";
const std::string kIpB = "127.81.0.3";
const std::string kIpC = "127.81.0.4";

// The messages of a member's history (the last three months).
std::vector<TrovCore::CChatMsg> History(const TestMember& m) {
    const auto read = TrovApp::ReadChatHistory(m.home / "ChatMessages",
                                               TrovApp::DefaultChatPeriod(TrovApp::TodayLocal()));
    EXPECT_TRUE(read.damaged.empty());
    std::vector<TrovCore::CChatMsg> out;
    for (const auto& e : read.messages)
        out.push_back(e.msg);
    return out;
}

// The end of the rounds of one send, as its callback (on a command's thread) reports them.
class Rounds {
public:
    TrovApp::CChatSend::Done Callback() {
        return [this](const ChatSendResult& r) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_results.push_back(r);
            m_changed.notify_all();
        };
    }
    // The result of round n (0-based), waiting for it.
    std::optional<ChatSendResult> Wait(size_t n) {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_changed.wait_for(lock, std::chrono::seconds(30),
                                [&] { return m_results.size() > n; }))
            return std::nullopt;
        return m_results[n];
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<ChatSendResult> m_results;
};

class ChatSendTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_port = 30000 + static_cast<uint32_t>((getpid() + 5303) % 20000);
        const std::vector<std::string> all = {kIpA, kIpB, kIpC};
        m_a = TrovTest::StartTestMember(kIpA, "127.81.1.2", m_port, all);
        m_b = TrovTest::StartTestMember(kIpB, "127.81.1.3", m_port, all);
        m_c = TrovTest::StartTestMember(kIpC, "127.81.1.4", m_port, all);
        m_b->session->AddObserver(&m_eventsB);
    }
    void TearDown() override {
        m_b->session->RemoveObserver(&m_eventsB);
        for (TestMember* m : {m_a.get(), m_b.get(), m_c.get()}) {
            if (m && m->session->IsRunning())
                m->session->Shutdown();
        }
    }
    static ChatMember Recipient(TestMember& m) {
        const auto user =
            m.session->Run([] { return TrovCore::CUserManager::Instance().GetUser(); });
        return {user.GetID(), user.GetName(), m.ip};
    }
    // Starts C's member again from its home folder (same user, same address).
    void RestartC() {
        TrovApp::SessionOptions o;
        o.home = m_c->home.path();
        o.timing.memberRequestLimitMs = 3000;
        m_c->session = std::make_unique<TrovApp::CSession>(o);
        TrovApp::UserMessage failure;
        ASSERT_TRUE(m_c->session->Start(failure)) << failure.text;
    }

    uint32_t m_port = 0;
    std::unique_ptr<TestMember> m_a, m_b, m_c;
    TrovTest::EventRecorder m_eventsB;
};

TEST_F(ChatSendTest, AMessageToTwoMembersIsKeptOnceHereAndByEachOfThem) {
    const ChatMember b = Recipient(*m_b), c = Recipient(*m_c);
    TrovApp::CChatSend send(*m_a->session, {b, c}, "lunch at <12>? \"yes\" & more");
    Rounds rounds;
    ASSERT_TRUE(send.Start(rounds.Callback()));
    const auto r = rounds.Wait(0);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->Delivered());
    EXPECT_TRUE(r->stored);
    EXPECT_FALSE(send.Running());

    const auto self = Recipient(*m_a);
    const std::vector<TrovCore::CChatMsg> mine = History(*m_a);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0], send.Message());
    EXPECT_EQ(mine[0].m_strFromID, self.id);
    EXPECT_EQ(mine[0].m_strToID, b.id + ";" + c.id);
    EXPECT_EQ(mine[0].m_strToName, b.name + ";" + c.name);
    EXPECT_EQ(mine[0].m_strText, "lunch at <12>? \"yes\" & more");
    EXPECT_GT(TrovUtil::CMisc::StringToUInt64(mine[0].m_strDateTime, 10), 0u);
    // Each member keeps it in its own history, once, as the same message.
    for (TestMember* m : {m_b.get(), m_c.get()}) {
        const auto theirs = History(*m);
        ASSERT_EQ(theirs.size(), 1u) << m->ip;
        EXPECT_EQ(theirs[0], mine[0]);
    }
    // B's program heard of it once the exchange ended; a second Start sends nothing.
    EXPECT_TRUE(m_eventsB.WaitFor([&] { return m_eventsB.chats == 1; }));
    EXPECT_FALSE(send.Start(rounds.Callback()));
    EXPECT_FALSE(send.Redo(rounds.Callback()));  // nothing failed
}

TEST_F(ChatSendTest, AnUnreachableMemberIsReportedAloneAndARetryAfterItIsBackIsKept) {
    const ChatMember b = Recipient(*m_b), c = Recipient(*m_c);
    m_c->session->Shutdown();
    TrovApp::CChatSend send(*m_a->session, {b, c}, "are you there?");
    Rounds rounds;
    ASSERT_TRUE(send.Start(rounds.Callback()));
    const auto first = rounds.Wait(0);
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(first->failed.size(), 1u);
    EXPECT_EQ(first->failed[0].id, c.id);
    EXPECT_EQ(first->codes[0], TrovCore::COMMUNICATION_ERROR);
    EXPECT_FALSE(first->stored);
    EXPECT_TRUE(History(*m_a).empty()) << "not delivered to all: not kept";
    EXPECT_EQ(History(*m_b).size(), 1u);

    RestartC();
    ASSERT_TRUE(send.Redo(rounds.Callback()));
    const auto second = rounds.Wait(1);
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(second->Delivered());
    EXPECT_TRUE(second->stored);
    EXPECT_EQ(History(*m_a).size(), 1u);
    EXPECT_EQ(History(*m_b).size(), 1u) << "B is not sent it twice";
    EXPECT_EQ(History(*m_c).size(), 1u);
}

TEST_F(ChatSendTest, ARecipientWithAnotherUserRefusesAndNothingIsKept) {
    ChatMember wrong = Recipient(*m_b);
    wrong.id += "x";  // B's address, but not B's user
    TrovApp::CChatSend send(*m_a->session, {wrong, Recipient(*m_c)}, "hello");
    Rounds rounds;
    ASSERT_TRUE(send.Start(rounds.Callback()));
    const auto r = rounds.Wait(0);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->failed.size(), 1u);
    EXPECT_EQ(r->codes[0], TrovCore::WRONG_RECIPIENT);
    EXPECT_TRUE(History(*m_a).empty());
    EXPECT_TRUE(History(*m_b).empty());
}

TEST_F(ChatSendTest, NothingIsSentWithoutMembersOrWithBlankText) {
    const ChatMember b = Recipient(*m_b);
    for (const auto& [members, text] : std::vector<std::pair<std::vector<ChatMember>, std::string>>{
             {{}, "hi"}, {{b}, ""}, {{b}, "   "}, {{b}, " \t\n "}}) {
        TrovApp::CChatSend send(*m_a->session, members, text);
        EXPECT_FALSE(send.Start(nullptr)) << "[" << text << "]";
    }
    EXPECT_TRUE(TrovApp::IsBlankChatText(" \r\n\t"));
    EXPECT_TRUE(TrovApp::IsBlankChatText("\xE3\x80\x80 \xC2\xA0"));  // ideographic, no-break
    EXPECT_FALSE(TrovApp::IsBlankChatText(" x "));
    EXPECT_FALSE(TrovApp::IsBlankChatText("\xE3\x80\x81"));  // an ideographic comma
    EXPECT_TRUE(History(*m_b).empty());
}

// The routing rule: which conversation takes a message from "from" to "to" (this PC is "me").
TEST(ChatConversation, TakesExactlyTheMessagesOfItsMembers) {
    struct Case {
        std::vector<std::string> members;
        std::string from;
        std::string to;
        bool matches;
    };
    const Case cases[] = {
        {{"a"}, "a", "me", true},          // a one-member conversation: its member alone
        {{"a"}, "a", "me;c", false},       // a group message from a is not a's own
        {{"a", "c"}, "a", "me;c", true},   // the group: sender and the other recipient
        {{"a", "c"}, "a", "c;me", true},   // in any order
        {{"a", "c"}, "c", "a;me", true},   // from the other member of the group
        {{"a", "c"}, "a", "me", false},    // a alone is not the group
        {{"a", "c"}, "a", "me;d", false},  // another group of the same size
        {{"a", "c", "d"}, "a", "me;c", false},
        {{"b"}, "a", "me", false},
        {{}, "a", "me", false},  // an empty conversation takes nothing
    };
    for (const Case& c : cases) {
        std::vector<ChatMember> members;
        for (const std::string& id : c.members)
            members.push_back({id, id, ""});
        const CConversation conv(members, "me");
        EXPECT_EQ(conv.Matches(c.from, TrovApp::SplitChatList(c.to), "me"), c.matches)
            << c.members.size() << " members, from " << c.from << " to " << c.to;
    }
}

TEST(ChatConversation, IsBuiltFromAReceivedRecordAndFromAStoredMessage) {
    TrovCore::StRecvChatMsg rec;
    rec.strFromID = "a";
    rec.strFromName = "Ann";
    rec.strFromIP = "10.0.0.2";
    rec.strToIDs = "me;c";
    rec.strToNames = "Me;Cy";
    rec.strToIPs = "10.0.0.1;10.0.0.4";
    CConversation conv = CConversation::FromRecord(rec, "me");
    ASSERT_EQ(conv.Ids(), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(conv.Members().at("a").ip, "10.0.0.2");
    EXPECT_EQ(conv.Members().at("c").name, "Cy");
    EXPECT_EQ(conv.Members().at("c").ip, "10.0.0.4");
    EXPECT_EQ(conv.GetKind(), CConversation::kGroup);
    EXPECT_TRUE(conv.Matches(rec.strFromID, TrovApp::SplitChatList(rec.strToIDs), "me"));
    // The member store's address wins over the one the message claims.
    conv.UseKnownMembers({TrovCore::CMember("c", "10.0.0.9", "Cy", 1, 0, 0, 0, 0, 0, "", "")});
    EXPECT_EQ(conv.Members().at("c").ip, "10.0.0.9");

    rec.strToNames = "Me";  // lists that do not line up: the id stands in for the name
    EXPECT_EQ(CConversation::FromRecord(rec, "me").Members().at("c").name, "c");

    // The history: this PC's user is replaced by the sender; a message of ours keeps its
    // recipients.
    TrovCore::CChatMsg got;
    got.m_strFromID = "a";
    got.m_strFromName = "Ann";
    got.m_strToID = "me;c";
    got.m_strToName = "Me;Cy";
    const CConversation fromGot = CConversation::FromStoredMessage(got, "me");
    EXPECT_EQ(fromGot.Ids(), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(fromGot.Members().at("a").name, "Ann");
    TrovCore::CChatMsg sent;
    sent.m_strFromID = "me";
    sent.m_strToID = "a";
    sent.m_strToName = "Ann";
    const CConversation fromSent = CConversation::FromStoredMessage(sent, "me");
    EXPECT_EQ(fromSent.Ids(), (std::vector<std::string>{"a"}));
    EXPECT_EQ(fromSent.GetKind(), CConversation::kSingle);
    EXPECT_TRUE(fromSent.Matches("a", {"me"}, "me"));

    EXPECT_EQ(TrovApp::SplitChatList(""), std::vector<std::string>{});
    EXPECT_EQ(TrovApp::SplitChatList("a;;b"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(TrovApp::JoinChatList({"a", "b"}), "a;b");
}

TEST(ChatHistory, ThePeriodReachesThreeMonthsBack) {
    struct Case {
        ChatDate today;
        ChatDate from;
    };
    const Case cases[] = {
        {{2024, 6, 15}, {2024, 3, 15}}, {{2024, 2, 10}, {2023, 11, 10}},  // across the year
        {{2024, 5, 31}, {2024, 2, 29}},  // a day February lacks: its last (leap year)
        {{2023, 5, 31}, {2023, 2, 28}}, {{2024, 12, 31}, {2024, 9, 30}},
    };
    for (const Case& c : cases) {
        const TrovApp::ChatPeriod p = TrovApp::DefaultChatPeriod(c.today);
        EXPECT_EQ(p.from, c.from) << c.today.year << "-" << c.today.month << "-" << c.today.day;
        EXPECT_EQ(p.to, c.today);
    }
}

TEST(ChatHistory, ListsTheDayFilesOfThePeriodAndReportsADamagedOne) {
    TrovTest::TempDir dir;
    const auto day = [&](const std::string& name, const std::string& text) {
        TrovTest::WriteFile(dir / name, text);
    };
    const std::string one =
        "<?xml version=\"1.0\"?>\n<cm from_id=\"a\" from_name=\"Ann\" to_id=\"me\" "
        "to_name=\"Me\" dt=\"1\" text=\"&lt;b&gt;first\"/>\n";
    day("20240301.xml", one);
    day("20240115.xml",
        "<cm from_id=\"me\" from_name=\"Me\" to_id=\"a\" to_name=\"Ann\" dt=\"2\" text=\"x\"/>\n"
        "<cm from_id=\"a\" from_name=\"Ann\" to_id=\"me\" to_name=\"Me\" dt=\"3\" text=\"y\"/>");
    day("20240210.xml", "not xml <<");
    day("20231001.xml", one);              // before the period
    day("20240302.xml_ReadError_0", one);  // kept aside by the store
    day("20240230.xml", one);              // no such day
    day("2024031.xml", one);
    day("notes.xml", one);
    day("20240305.xml", "");  // a day begun without messages

    const TrovApp::ChatPeriod period{{2024, 1, 1}, {2024, 3, 31}};
    std::vector<std::string> names;
    for (const auto& d : TrovApp::ListChatDays(dir.path(), period))
        names.push_back(d.path.substr(dir.path().size() + 1));
    EXPECT_EQ(names, (std::vector<std::string>{"20240115.xml", "20240210.xml", "20240301.xml",
                                               "20240305.xml"}));

    const TrovApp::ChatHistoryRead read = TrovApp::ReadChatHistory(dir.path(), period);
    ASSERT_EQ(read.messages.size(), 3u);
    EXPECT_EQ(read.messages[0].msg.m_strText, "x");
    EXPECT_EQ(read.messages[1].msg.m_strText, "y");
    EXPECT_EQ(read.messages[2].msg.m_strText, "<b>first");
    EXPECT_EQ(read.messages[2].msg.m_strToName, "Me");
    EXPECT_EQ(read.messages[2].day, (ChatDate{2024, 3, 1}));
    EXPECT_EQ(read.damaged, std::vector<std::string>{dir / "20240210.xml"});
    EXPECT_EQ(TrovTest::ReadFile(dir / "20240210.xml"), "not xml <<") << "left as it is";

    EXPECT_TRUE(TrovApp::ReadChatHistory(dir / "missing", period).messages.empty());
}

}  // namespace
