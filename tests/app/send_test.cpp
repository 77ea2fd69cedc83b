// Sending files to several members: one job per member into its receive folder, the file
// decision shared between the jobs, and the chat notice stored in the day file of each member
// that received something. Members run as sessions in this process on loopback addresses;
// "A" is this PC. Also the receive folder's settings.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/send/ReceiveFolder.h"
#include "app/send/SendToMembers.h"
#include "core/store/UserManager.h"
#include "tests/app/support/FileOpsProbe.h"
#include "tests/app/support/MemberFixture.h"
#include "tests/app/support/SessionProbe.h"
#include "tests/support/TempDir.h"
#include "util/text/TextCatalogue.h"

using TrovApp::Answer;
using TrovApp::Question;
using TrovApp::QuestionId;
using TrovApp::Reply;
using TrovTest::TestMember;

namespace {

const std::string kIpA = "127.64.0.2";
const std::string kLoopA = "127.64.1.2";
const std::string kIpB = "127.64.0.3";
const std::string kIpC = "127.64.0.4";

class SendTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        ASSERT_TRUE(TrovUtil::CTextCatalogue::Instance().LoadDefault(&error)) << error;
        s_port = 30000 + static_cast<uint32_t>((getpid() + 4099) % 20000);
        const std::vector<std::string> all = {kIpA, kIpB, kIpC};
        s_a = TrovTest::StartTestMember(kIpA, kLoopA, s_port, all).release();
        s_b = TrovTest::StartTestMember(kIpB, "127.64.1.3", s_port, all).release();
        s_c = TrovTest::StartTestMember(kIpC, "127.64.1.4", s_port, all).release();
    }
    static void TearDownTestSuite() {
        for (TestMember* m : {s_a, s_b, s_c}) {
            if (m)
                m->session->Shutdown();
            delete m;
        }
    }
    static TrovApp::SendMember Recipient(TestMember& m) {
        TrovApp::SendMember r;
        r.ip = m.ip;
        r.id = m.session->Run([] { return TrovCore::CUserManager::Instance().GetUser().GetID(); });
        r.name =
            m.session->Run([] { return TrovCore::CUserManager::Instance().GetUser().GetName(); });
        r.receiveFolder = m.session->Global().strRecvPath.Value();
        return r;
    }
    static TrovApp::SendSender Sender() {
        const auto user =
            s_a->session->Run([] { return TrovCore::CUserManager::Instance().GetUser(); });
        return {user.GetID(), user.GetName(), kIpA};
    }

    static TestMember* s_a;
    static TestMember* s_b;
    static TestMember* s_c;
    static uint32_t s_port;
    TrovTest::FileOpsAsker m_asker;
    TrovTest::EventRecorder m_events;
};

TestMember* SendTest::s_a = nullptr;
TestMember* SendTest::s_b = nullptr;
TestMember* SendTest::s_c = nullptr;
uint32_t SendTest::s_port = 0;

// Two members receive the files and a notice each; a second send of the same files meets
// them there: one apply-to-all "don't copy" decides for both jobs, replacing is not offered,
// and nobody is notified about nothing.
TEST_F(SendTest, DeliversToEachAndNotifiesOnlyForWhatArrived) {
    auto mgr = TrovTest::MakeJobManager(*s_a, s_port, &m_events, &m_asker);
    TrovTest::TempDir local;
    TrovTest::WriteFile(local / "report.pdf", "pdf bytes");
    TrovTest::WriteFile(local / "notes.txt", "notes");
    const std::vector<std::string> files = {local / "report.pdf", local / "notes.txt"};
    const std::vector<TrovApp::SendMember> to = {Recipient(*s_b), Recipient(*s_c)};
    {
        TrovApp::CSendToMembers send(*mgr, Sender());
        EXPECT_EQ(send.Start({}, to), TrovApp::CSendToMembers::kTextNoFile);
        EXPECT_EQ(send.Start(files, {}), TrovApp::CSendToMembers::kTextNoMember);
        ASSERT_EQ(send.Start(files, to), 0u);
        ASSERT_TRUE(send.Wait(60000));
        for (const auto& o : send.Outcomes()) {
            SCOPED_TRACE(o.member.ip);
            EXPECT_EQ(o.end.result, 0);
            EXPECT_TRUE(o.notified);
            EXPECT_EQ(TrovTest::ReadFile(o.member.receiveFolder + "/report.pdf"), "pdf bytes");
        }
    }
    const std::string notice = TrovUtil::LoadText(10172).substr(3, 10);  // after "%s "
    for (TestMember* m : {s_b, s_c}) {
        std::string day;
        for (int i = 0; i < 300 && day.find(notice) == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            day = TrovTest::ChatDayFiles(*m);
        }
        EXPECT_NE(day.find(notice), std::string::npos) << m->ip << day;
    }

    m_asker.SetHandler([](const Question& q) {
        if (q.id == QuestionId::FileConflict)
            return std::optional<Reply>(Reply{Answer::DontCopy, {}, true});
        return std::optional<Reply>(Reply{q.safeDefault, {}, false});
    });
    const std::string before = TrovTest::ChatDayFiles(*s_b);
    TrovApp::CSendToMembers again(*mgr, Sender());
    ASSERT_EQ(again.Start(files, to), 0u);
    ASSERT_TRUE(again.Wait(60000));
    const auto asked = m_asker.Asked();
    ASSERT_EQ(asked.size(), 1u);  // one answer for both jobs and both files
    EXPECT_EQ(asked[0].answers,
              (std::vector<Answer>{Answer::DontCopy, Answer::KeepBoth, Answer::Cancel}));
    EXPECT_TRUE(asked[0].offerApplyToAll);
    for (const auto& o : again.Outcomes()) {
        EXPECT_FALSE(o.notified) << o.member.ip;
        EXPECT_EQ(o.end.skipped, 2u);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(TrovTest::ChatDayFiles(*s_b), before);
}

// An unreachable member fails in its own job; the other is served and notified.
TEST_F(SendTest, AnUnreachableMemberDoesNotStopTheOthers) {
    auto mgr = TrovTest::MakeJobManager(*s_a, s_port, &m_events, &m_asker);
    TrovTest::TempDir local;
    TrovTest::WriteFile(local / "one.txt", "1");
    TrovApp::SendMember gone = Recipient(*s_b);
    gone.ip = "127.64.0.99";
    TrovApp::CSendToMembers send(*mgr, Sender());
    ASSERT_EQ(send.Start({local / "one.txt"}, {gone, Recipient(*s_c)}), 0u);
    ASSERT_TRUE(send.Wait(60000));
    const auto out = send.Outcomes();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].end.result, 2);
    EXPECT_FALSE(out[0].notified);
    EXPECT_EQ(out[1].end.result, 0);
    EXPECT_TRUE(out[1].notified);
}

// A caller that must not wait hears the end once, with every outcome complete; a member
// without a receive folder gets no job, and a send cancelled before it starts starts none.
TEST_F(SendTest, EndCallbackComesOnceWithEveryOutcome) {
    auto mgr = TrovTest::MakeJobManager(*s_a, s_port, &m_events, &m_asker);
    TrovTest::TempDir local;
    TrovTest::WriteFile(local / "end.txt", "end");
    TrovApp::SendMember noFolder = Recipient(*s_c);
    noFolder.receiveFolder.clear();
    std::atomic<int> calls{0};
    std::vector<TrovApp::SendOutcome> seen;
    TrovApp::CSendToMembers send(*mgr, Sender());
    send.SetEndCallback([&] {
        seen = send.Outcomes();
        ++calls;
    });
    ASSERT_EQ(send.Start({local / "end.txt"}, {Recipient(*s_b), noFolder}), 0u);
    ASSERT_TRUE(send.Wait(60000));
    EXPECT_EQ(calls.load(), 1);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].ended && seen[1].ended);
    EXPECT_EQ(seen[0].Result(), TrovApp::SendResult::Notified);
    EXPECT_EQ(seen[1].Result(), TrovApp::SendResult::Failed);
    EXPECT_EQ(seen[1].jobId, 0u);
    EXPECT_FALSE(std::filesystem::exists(s_c->Drive() + "/end.txt"));

    TrovApp::CSendToMembers cancelled(*mgr, Sender());
    std::atomic<int> ends{0};
    cancelled.SetEndCallback([&] { ++ends; });
    cancelled.Cancel();
    ASSERT_EQ(cancelled.Start({local / "end.txt"}, {Recipient(*s_b)}), 0u);
    ASSERT_TRUE(cancelled.Wait(0));
    EXPECT_EQ(ends.load(), 1);
    EXPECT_EQ(cancelled.Outcomes()[0].jobId, 0u);
    EXPECT_EQ(cancelled.Outcomes()[0].Result(), TrovApp::SendResult::Failed);
}

// What a summary says of a member.
TEST(SendOutcome, Result) {
    struct Case {
        uint64_t jobId;
        uint8_t result;
        bool cancelled;
        bool delivered;
        bool notified;
        TrovApp::SendResult expected;
    };
    using R = TrovApp::SendResult;
    const Case cases[] = {
        {7, 0, false, true, true, R::Notified},  {7, 0, false, true, false, R::Delivered},
        {7, 0, false, false, false, R::Skipped}, {0, 0, false, false, false, R::Failed},
        {7, 2, false, false, false, R::Failed},  {7, 0, true, true, true, R::Failed},
        {7, 5, false, true, true, R::Failed},
    };
    for (const Case& c : cases) {
        TrovApp::SendOutcome o;
        o.jobId = c.jobId;
        o.end.result = c.result;
        o.end.cancelled = c.cancelled;
        if (c.delivered)
            o.end.deliveredTargets = {"x"};
        o.notified = c.notified;
        EXPECT_EQ(o.Result(), c.expected) << &c - cases;
    }
}

// The receive folder's settings: the user's name stands for the default; an absolute folder
// must be writable (10221); any other text is refused (10205). The member information
// publishes the new folder at once.
TEST_F(SendTest, ReceiveFolderSettings) {
    auto& a = *s_a->session;
    const std::string userName =
        a.Run([] { return TrovCore::CUserManager::Instance().GetUser().GetName(); });
    const std::string original = a.Global().strRecvPath.Value();
    EXPECT_EQ(a.Run([&] { return a.ReceiveFolderText(); }), userName);

    TrovTest::TempDir chosen;
    const std::string readOnly = chosen / "ro";
    TrovTest::MakeDirs(readOnly);
    chmod(readOnly.c_str(), 0555);
    struct Case {
        std::string text;
        uint32_t textId;
        std::string folder;  // the receive folder afterwards
    };
    const Case cases[] = {
        {"relative/folder", 10205, original},
        // (root writes everywhere: then the read-only folder case is a relative text again)
        {geteuid() == 0 ? std::string("relative") : readOnly,
         geteuid() == 0 ? TrovApp::kTextRecvNotFullPath : TrovApp::kTextRecvNotWritable, original},
        {chosen.path() + "/", 0, chosen.path()},
        {"  " + userName + " ", 0, original},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto choice = a.Run([&] { return a.ChangeReceiveFolder(c.text); });
        EXPECT_EQ(choice.textId, c.textId);
        EXPECT_EQ(a.Global().strRecvPath.Value(), c.folder);
    }
    EXPECT_EQ(a.Run([&] { return a.ReceiveFolderText(); }), userName);
    chmod(readOnly.c_str(), 0755);
}

}  // namespace
