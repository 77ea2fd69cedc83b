// The connection monitor of a PC whose device is a child of the easy network, against two
// device simulators and the parent's real peer server on loopback: the slot a child gets,
// the question when the parent's PC is gone and what each answer does to the device (read
// back from the simulators' request logs), the linking steps and their limits, the device
// that reports itself as a parent, and stopping the monitor in every kind of wait.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>

#include "app/member/ModeChangeSlots.h"
#include "app/monitor/ConnectionMonitor.h"
#include "app/monitor/EasyNetwork.h"
#include "app/monitor/MonitorRecovery.h"
#include "app/monitor/MonitorTexts.h"
#include "core/protocol/SharedRecords.h"
#include "core/server/Server.h"
#include "tests/app/support/MonitorFixture.h"
#include "tests/support/SkipOrFail.h"
#include "util/config/HomeFolder.h"
#include "util/config/IniFile.h"
#include "util/sync/StopSignal.h"

using TrovApp::Answer;
using TrovApp::CConnectionMonitor;
using TrovApp::CModeChangeSlots;
using TrovApp::QuestionId;
using TrovTest::CallsInOrder;
using TrovTest::CountCalls;
using TrovTest::Joined;
using TrovTest::WaitUntil;

namespace {

// The full multi-network request expected on this PC's device right after it switches to mode 0
// when it takes over; the tests match it against the child simulator's request log, so any change
// in its fields or their order stops the match.
constexpr const char* kParentSsids =
    "MULTI_SSID_SET ssidno_1=W_Quillora_easy_network&password_1=20406080&channel_1=6&auth_1=4&"
    "enc_1=2&format_1=0&ssidno_2=L_Quillora_easy_network&password_2=20406080&channel_2=6&"
    "auth_2=4&enc_2=2&format_2=0&ssidno_3=P.App_Quillora_easy_network&password_3=20406080&"
    "channel_3=6&auth_3=4&enc_3=2&format_3=0";
// The link request expected when a device that tried to take over finds another parent and goes
// back to mode 1.
constexpr const char* kLinkToParent =
    "SSID_LINKUP ssid=W_Quillora_easy_network&password=20406080&auth=4&enc=2";
// A site-survey answer for the child simulator that lists the parent's network next to another
// one, so that the monitor's next look for the parent finds it.
constexpr const char* kParentVisible = "survey=40:Neighbour\nsurvey=70:L_Quillora_easy_network\n";

// Flattens the records the host's sender collected into one string each, so they can be checked in
// order with CallsInOrder like request logs.
std::vector<std::string> RecordTexts(const std::vector<TrovApp::ServiceRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) {
        // Each text is the kind's name followed by the address and then the gateway, and an empty
        // part adds nothing: a record with address "a" and no gateway becomes "<kind> a".
        std::string text = TrovApp::ServiceRecordKindName(r.kind);
        if (!r.address.empty())
            text += " " + r.address;
        if (!r.gateway.empty())
            text += " " + r.gateway;
        out.push_back(text);
    }
    return out;
}

// The parent's PC answers slot requests with the process's slot list (its device is a parent).
int32_t ParentAnswers(TrovGlobal::CLIENTLISTINFO* record) {
    // Installed as the parent global's mode-change-time callback in SetUp; the tests read
    // CModeChangeSlots::Instance() afterwards to see whether the parent's PC was asked.
    return TrovApp::GetModeChangeTime(record);
}

// Each test gets its own home folder, the loopback easy network with its two device simulators,
// and a child monitor; the parent's peer server runs only when a test starts it.
class MonitorTest : public ::testing::Test {
protected:
    // The home folder is set before anything reads settings, and the network must be up before the
    // adapter and globals are filled from it.
    void SetUp() override {
        TrovUtil::SetHomeFolder(m_home.path());
        m_timing.emplace(TrovTest::ShortMonitorTimings());
        std::string error;
        if (!m_net.Start(error)) {
            // Port 80 on loopback needs privileges, so outside CI the test is skipped instead of
            // failing.
            TROV_SKIP_OR_FAIL_IN_CI("cannot listen on port 80 of loopback (needs root): " + error);
        }
        // The gateway lookup reads adapters only from this shared fake list; one test empties it
        // to make the gateway disappear.
        m_adapters->Set({m_net.Adapter(false)});
        TrovNet::CGateway::SetAdapterSource(m_adapters);
        // The parent PC's data marks its own device as mode 0, a parent, so it answers slot
        // queries instead of asking for one.
        m_parentGlobal.nTrovMode = 0;
        m_parentGlobal.pfnGetModeChangeTime = &ParentAnswers;
        TrovCore::SetGlobalDataPointer(&m_parentGlobal);
        // The slot singleton outlives a test, so it is emptied here; otherwise the Size checks
        // would count slots left by an earlier test.
        CModeChangeSlots::Instance().Clear();
        NewMonitor();
    }
    // The monitor is stopped before the parent server finishes, so its thread is not in a query
    // while the server goes away; the global pointers are cleared last so nothing reads fixture
    // data after the test ends.
    void TearDown() override {
        if (m_monitor)
            m_monitor->Stop();
        m_monitor.reset();
        // StopParentPc may already have finished the server; m_parentUp keeps it from being
        // finished twice.
        if (m_parentUp)
            m_parentServer.Finish(1000);
        TrovNet::SetGlobalDataPointer(nullptr);
        TrovCore::SetGlobalDataPointer(nullptr);
        TrovNet::CGateway::SetAdapterSource(nullptr);
        TrovUtil::SetHomeFolder("");
    }

    // A fresh host and monitor for this PC, whose device is a child of the parent at 127.N.1.1.
    void NewMonitor(const std::string& childExtra = "") {
        // The old monitor was built on the old host, so it must be stopped and destroyed before
        // m_host is replaced under it.
        if (m_monitor)
            m_monitor->Stop();
        m_monitor.reset();
        // childExtra is handed to the simulator configuration; the tests pass settings such as
        // "mode=0\n" or a survey answer.
        ASSERT_TRUE(m_net.Configure(childExtra));
        m_host = std::make_unique<TrovTest::TestMonitorHost>();
        TrovGlobal::GlobalData& g = m_host->global;
        m_net.FillGlobal(g);
        // A parent server started earlier keeps serving, so the new host must be given its port
        // too.
        if (m_parentUp)
            m_host->port = m_parentServer.GetBoundPort();
        // The network layer reads this PC's data through the global pointer, which must now point
        // at the new host.
        TrovNet::SetGlobalDataPointer(&g);
        m_monitor = std::make_unique<CConnectionMonitor>(*m_host);
    }

    void StartParentPc() {
        // Binds the server on the parent PC's address; the port it actually got is read back and
        // given to the host, so the monitor's slot query reaches it.
        ASSERT_TRUE(m_parentServer.Initialize(m_net.ParentPc(), 0));
        m_parentUp = true;
        m_host->port = m_parentServer.GetBoundPort();
    }
    void StopParentPc() {
        m_parentServer.Finish(1000);
        m_parentUp = false;
    }

    // An empty string when the device lists no networks, as expected after a switch-off.
    std::string FirstSsid() {
        auto ssids = m_host->global.vecTrovAPSSIDs.Value();
        return ssids.empty() ? std::string() : ssids.front().strSSID;
    }
    // The copy is taken under the events lock because the monitor thread keeps appending while the
    // test reads.
    std::vector<uint32_t> Progress() {
        std::lock_guard<std::mutex> guard(m_host->events.lockObj);
        return m_host->events.progress;
    }
    std::vector<uint32_t> MessageTexts() {
        std::lock_guard<std::mutex> guard(m_host->events.lockObj);
        std::vector<uint32_t> out;
        for (const auto& m : m_host->events.messages)
            out.push_back(m.textId);
        return out;
    }

    TrovTest::TempDir m_home;
    std::optional<TrovUtil::ScopedTiming> m_timing;
    TrovTest::EasyNet m_net;
    std::shared_ptr<TrovTest::FakeAdapters> m_adapters = std::make_shared<TrovTest::FakeAdapters>();
    TrovGlobal::GlobalData m_parentGlobal;
    TrovCore::CServer m_parentServer;
    bool m_parentUp = false;
    std::unique_ptr<TrovTest::TestMonitorHost> m_host;
    std::unique_ptr<CConnectionMonitor> m_monitor;
};

TEST_F(MonitorTest, ChildKeepsItsSlotAndTakesOverOnceItHasPassed) {
    StartParentPc();
    std::atomic<int64_t> offset{0};
    const int64_t base = 1'700'000'000;
    // The monitor reads time only through this clock, so raising offset lets the test pass the
    // slot without waiting.
    m_monitor->SetClock([&] { return base + offset.load(); });
    m_host->asker.script = {Answer::Wait};
    // The slot list this PC would answer children from: emptied once it is the parent.
    m_host->asker.onAsk = [this](const TrovApp::Question&) {
        TrovGlobal::CLIENTLISTINFO r;
        r.SetClientIP("127.9.9.9");
        m_host->slotList.Answer(r, 0);
    };
    ASSERT_TRUE(m_monitor->Start());

    // The slot is stored only after the parent's PC has answered the query.
    ASSERT_TRUE(WaitUntil([&] { return m_monitor->StoredChangeTime() != 0; }));
    // With offset 0 the stored time is base + 120, so the take-over is due once the clock reads
    // past base + 120.
    EXPECT_EQ(m_monitor->StoredChangeTime(), base + 120);  // the first slot, on this PC's clock
    EXPECT_EQ(m_monitor->StoredSlot().GetClientIP(), m_net.ThisPc());
    EXPECT_EQ(CModeChangeSlots::Instance().Size(), 1u);

    // The parent's PC goes away: the user chooses to wait. Before the slot nothing changes on
    // the device; the waiting window only looks for the parent.
    StopParentPc();
    ASSERT_TRUE(m_host->asker.WaitForQuestions(1));
    ASSERT_TRUE(
        WaitUntil([&] { return CountCalls(m_net.ChildCalls(), "AP_SITE_SURVEY_GET") >= 2; }));
    EXPECT_EQ(CountCalls(m_net.ChildCalls(), "APMODE_SET mode=0"), 0u);
    EXPECT_TRUE(m_monitor->IsRunning());

    // The clock now reads base + 121, one second past the stored slot, so the next round takes
    // over without another question.
    offset = 121;  // the slot has begun
    ASSERT_TRUE(m_monitor->WaitUntilEnded(30000));
    const auto calls = m_net.ChildCalls();
    EXPECT_TRUE(CallsInOrder(calls, {"AP_SITE_SURVEY_GET", "APMODE_SET mode=0", kParentSsids,
                                     "APMODE_GET", "MULTI_SSID_GET"}))
        << Joined(calls);
    EXPECT_EQ(m_host->global.nTrovMode.load(), 0u);
    EXPECT_EQ(m_host->global.strTrovAPIP.Value(), m_net.Gateway());
    EXPECT_EQ(FirstSsid(), TrovGlobal::EASY_NETWORK_SSID_W);
    // Taking over clears the stored slot, and the trailing 0 in the progress list marks the
    // progress display cleared.
    EXPECT_EQ(m_monitor->StoredChangeTime(), 0);
    EXPECT_EQ(m_host->slotList.Size(), 0u);
    EXPECT_EQ(Progress(),
              (std::vector<uint32_t>{TrovApp::kTextWaitingForParent, TrovApp::kTextTakingOver, 0}));
    EXPECT_GE(m_host->events.connectionChanges, 1);
    EXPECT_TRUE(MessageTexts().empty());
}

TEST_F(MonitorTest, WaitingRelinksOnceTheParentIsInReachAgain) {
    // The pass phrase comes from the settings when they name one.
    TrovUtil::CIniFile::WriteProfileString("MISC", TrovApp::kKeyEasyNetworkPassPhrase,
                                           "Other-phrase-7", TrovUtil::MiscIniPath());
    // Nothing in the survey shows the parent yet, so waiting only repeats looks and sends no link
    // request.
    m_host->asker.script = {Answer::Wait};
    ASSERT_TRUE(m_monitor->Start());
    ASSERT_TRUE(m_host->asker.WaitForQuestions(1));
    ASSERT_TRUE(
        WaitUntil([&] { return CountCalls(m_net.ChildCalls(), "AP_SITE_SURVEY_GET") >= 1; }));
    EXPECT_EQ(CountCalls(m_net.ChildCalls(), "SSID_LINKUP"), 0u);

    // The parent's network appears in the next survey; the test then waits for progress 0, the end
    // of relinking.
    ASSERT_TRUE(m_net.SetChild(kParentVisible));
    ASSERT_TRUE(m_host->events.WaitFor([&] { return m_host->events.Saw(0); }));
    const auto calls = m_net.ChildCalls();
    EXPECT_TRUE(CallsInOrder(
        calls, {"AP_SITE_SURVEY_GET",
                "SSID_LINKUP ssid=W_Quillora_easy_network&password=Other-phrase-7&auth=4&enc=2",
                "WAN_MAC_TABLE_GET", "APMODE_GET", "APMODE_GET", "WAN_MAC_TABLE_GET"}))
        << Joined(calls);
    // Without a slot (the parent never answered) the device never changes its mode.
    EXPECT_EQ(CountCalls(calls, "APMODE_SET mode=0"), 0u);
    // The parent's device log shows its network list being read around a DHCP table read, the
    // checks on the parent's side while linking.
    const auto parentCalls = m_net.ParentCalls();
    EXPECT_TRUE(CallsInOrder(parentCalls, {"MULTI_SSID_GET", "DHCP_TBL", "MULTI_SSID_GET"}))
        << Joined(parentCalls);
    const auto records = RecordTexts(m_host->sender.Records());
    const std::string gw = m_net.Gateway(), ap = m_net.ApIp();
    EXPECT_TRUE(CallsInOrder(
        records, {"NetGateway " + gw, "NetAddress " + ap, "NetAddressViaGateway " + ap + " " + gw,
                  "NetGateway " + gw, "NetAddress " + ap, "NetAddressViaGateway " + ap + " " + gw,
                  "NetAddressViaGateway " + m_net.ParentPc() + " " + gw}))
        << Joined(records);
    EXPECT_EQ(Progress(),
              (std::vector<uint32_t>{TrovApp::kTextWaitingForParent, TrovApp::kTextRelinking, 0}));
    EXPECT_EQ(FirstSsid(), TrovGlobal::EASY_NETWORK_SSID_W);
    EXPECT_EQ(m_host->global.strTrovAPIP.Value(), ap);
    // No parent server was started in this test, so the slot query is never answered.
    EXPECT_TRUE(m_host->Restarts().empty());  // same address: the server stays
    EXPECT_TRUE(MessageTexts().empty());
    EXPECT_TRUE(m_monitor->IsRunning());
}

TEST_F(MonitorTest, EachAnswerToTheLostParent) {
    // One row per answer sequence; each row starts from a fresh monitor and says what the device
    // is sent and what state and reports follow.
    struct Case {
        const char* what;
        std::vector<Answer> answers;
        const char* childState;
        const char* fault;  // for this PC's device, or null
        std::vector<std::string> calls;
        bool ends;
        // When ends is false the row is stopped once this many questions were asked, the last one
        // left unanswered.
        std::vector<QuestionId> questions;  // until it ended, or waits on one more
        uint32_t mode;
        const char* firstSsid;
        std::vector<uint32_t> progress;
        std::vector<uint32_t> messages;
        bool connectionChanged;
    };
    const QuestionId kLost = QuestionId::ConnectionLost, kConfirm = QuestionId::ConfirmSwitchOff;
    const Case cases[] = {
        {"take over: this device is the parent now",
         {Answer::TakeOver},
         "",
         nullptr,
         {"APMODE_SET mode=0", kParentSsids, "AP_SITE_SURVEY_GET"},
         true,
         {kLost},
         0,
         "W_Quillora_easy_network",
         {TrovApp::kTextTakingOver, 0},
         {},
         true},
        {"take over, but another device was first: back to mode 1, linked to it",
         {Answer::TakeOver},
         kParentVisible,
         nullptr,
         {"APMODE_SET mode=0", kParentSsids, "AP_SITE_SURVEY_GET", "APMODE_GET",
          "APMODE_SET mode=1", kLinkToParent, "WAN_MAC_TABLE_GET"},
         false,
         {kLost, kLost},
         1,
         "W_Quillora_easy_network",
         {TrovApp::kTextTakingOver, TrovApp::kTextRejoining, 0},
         {},
         true},
        {"switch off",
         {Answer::SwitchOff, Answer::Yes},
         "",
         nullptr,
         {"RADIO_ONOFF_SET switch=0"},
         true,
         {kLost, kConfirm},
         1,
         "",
         {},
         {},
         true},
        {"switch off declined, then confirmed",
         {Answer::SwitchOff, Answer::No, Answer::SwitchOff, Answer::Yes},
         "",
         nullptr,
         {"RADIO_ONOFF_SET switch=0"},
         true,
         {kLost, kConfirm, kLost, kConfirm},
         1,
         "",
         {},
         {},
         true},
        {"switch off refused by the device: said, and the watch goes on",
         {Answer::SwitchOff, Answer::Yes},
         "",
         "path=/goform/ZEPHRON_CGI_RADIO_ONOFF_SET&action=devstatus&value=1",
         {"RADIO_ONOFF_SET switch=0"},
         false,
         {kLost, kConfirm, kLost},
         1,
         "L_Quillora_easy_network",
         {},
         {TrovApp::kTextModeChangeFailed},
         false},
    };
    // NewMonitor gives each case a fresh host and reconfigures the simulators with the case's
    // child state before the fault is set.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewMonitor(c.childState);
        if (c.fault != nullptr) {
            ASSERT_TRUE(TrovTest::SimFault(m_net.child.Address(), c.fault));
        }
        m_host->asker.script = c.answers;
        ASSERT_TRUE(m_monitor->Start());
        // Rows that end are waited for; rows where the watch goes on are stopped after their
        // questions, and the log is checked afterwards.
        if (c.ends) {
            ASSERT_TRUE(m_monitor->WaitUntilEnded(30000));
        } else {
            ASSERT_TRUE(m_host->asker.WaitForQuestions(c.questions.size()));
            m_monitor->Stop();
        }
        const auto calls = m_net.ChildCalls();
        EXPECT_TRUE(CallsInOrder(calls, c.calls)) << Joined(calls);
        // The switch-off request is expected once only in rows whose first call is that request:
        // the declined-then-confirmed row answers SwitchOff twice but Yes once, so the device
        // still gets one request.
        EXPECT_EQ(CountCalls(calls, "RADIO_ONOFF_SET switch=0"),
                  c.calls.front() == "RADIO_ONOFF_SET switch=0" ? 1u : 0u);
        EXPECT_EQ(m_host->asker.Asked(), c.questions);
        EXPECT_EQ(m_host->global.nTrovMode.load(), c.mode);
        EXPECT_EQ(FirstSsid(), c.firstSsid);
        EXPECT_EQ(Progress(), c.progress);
        EXPECT_EQ(MessageTexts(), c.messages);
        EXPECT_EQ(m_host->events.connectionChanges > 0, c.connectionChanged);
    }
}

// The cancel ends the waiting window and returns to the lost-parent question, where the script
// then switches the device off.
TEST_F(MonitorTest, CancelInTheWaitingWindowAsksAgain) {
    m_host->asker.script = {Answer::Wait, Answer::SwitchOff, Answer::Yes};
    // Looks are far apart, so the cancel is what ends the wait.
    TrovUtil::Timings().monitorWaitRoundMs = 600000;
    ASSERT_TRUE(m_monitor->Start());
    ASSERT_TRUE(
        m_host->events.WaitFor([&] { return m_host->events.Saw(TrovApp::kTextWaitingForParent); }));
    // Waiting began because kTextWaitingForParent was seen; the cancel is sent from inside that
    // window.
    m_monitor->CancelWaiting();
    ASSERT_TRUE(m_monitor->WaitUntilEnded(30000));
    // The second ConnectionLost shows the cancel led back to the question instead of ending the
    // monitor.
    EXPECT_EQ(m_host->asker.Asked(),
              (std::vector<QuestionId>{QuestionId::ConnectionLost, QuestionId::ConnectionLost,
                                       QuestionId::ConfirmSwitchOff}));
    EXPECT_EQ(Progress(), (std::vector<uint32_t>{TrovApp::kTextWaitingForParent, 0}));
    EXPECT_EQ(CountCalls(m_net.ChildCalls(), "RADIO_ONOFF_SET switch=0"), 1u);
}

// The first run's question is never answered, so only replacing the run can lead to a second
// question.
TEST_F(MonitorTest, StartingAgainReplacesTheRunningMonitor) {
    ASSERT_TRUE(m_monitor->Start());
    ASSERT_TRUE(m_host->asker.WaitForQuestions(1));  // left unanswered
    ASSERT_TRUE(m_monitor->Start());
    ASSERT_TRUE(m_host->asker.WaitForQuestions(2));  // the new run asks again
    EXPECT_TRUE(m_monitor->IsRunning());
    m_monitor->Stop();
    EXPECT_FALSE(m_monitor->IsRunning());
    // Exactly two questions: the new run asked once and the replaced run asked nothing more.
    EXPECT_EQ(m_host->asker.Asked().size(), 2u);
}

// While the device reports mode 0 the monitor only reads the mode and neither asks nor queries the
// parent's PC.
TEST_F(MonitorTest, ADeviceInModeZeroIsNotWatchedUntilItIsAChildAgain) {
    StartParentPc();
    NewMonitor("mode=0\n");
    ASSERT_TRUE(m_monitor->Start());
    // Three mode reads show that the monitor keeps polling the device, not that it has stopped.
    ASSERT_TRUE(WaitUntil([&] { return CountCalls(m_net.ChildCalls(), "APMODE_GET") >= 3; }));
    EXPECT_TRUE(m_host->asker.Asked().empty());
    EXPECT_EQ(CModeChangeSlots::Instance().Size(), 0u);  // the parent's PC was not asked
    EXPECT_EQ(m_host->global.nTrovMode.load(), 0u);

    // Once the device reports mode 1 again, the PC's mode follows and the slot query is made,
    // still without a question.
    ASSERT_TRUE(m_net.SetChild("mode=1\n"));
    ASSERT_TRUE(WaitUntil([&] { return m_monitor->StoredChangeTime() != 0; }));
    EXPECT_EQ(m_host->global.nTrovMode.load(), 1u);
    EXPECT_EQ(CModeChangeSlots::Instance().Size(), 1u);
    EXPECT_TRUE(m_host->asker.Asked().empty());
}

// Drives the linking step of the recovery object directly, without a running monitor; each row
// says how many reads of each kind the step makes before it gives up or succeeds.
TEST_F(MonitorTest, LinkingIsConfirmedOnTheAccessPointSideWithinItsLimits) {
    struct Case {
        const char* what;
        const char* ssid;
        const char* childState;
        const char* fault;
        int result;
        // A record for the device built from the row's network name.
        size_t apReads;    // WAN_MAC_TABLE_GET on this PC's device
        size_t ssidReads;  // MULTI_SSID_GET on the parent's
    };
    const Case cases[] = {
        {"the parent lists the network", "W_Quillora_easy_network", "", nullptr, 1, 1, 1},
        // A network that never shows ends after five looks, each after a new address read.
        {"the network never shows", "W_Elsewhere", "", nullptr, 0, 5, 5},
        {"no access-point address", "W_Quillora_easy_network", "wanmac=\n", nullptr, 0, 5, 0},
        {"the device refuses to link", "W_Quillora_easy_network", "",
         "path=/goform/ZEPHRON_CGI_SSID_LINKUP&action=devstatus&value=1", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewMonitor(c.childState);
        if (c.fault != nullptr) {
            ASSERT_TRUE(TrovTest::SimFault(m_net.child.Address(), c.fault));
        }
        // A stop signal that is never set, so only the step's own limits end it.
        TrovUtil::CStopSignal stop;
        TrovApp::CMonitorRecovery recovery(*m_host, stop, nullptr);
        EXPECT_EQ(recovery.LinkDeviceToNetwork(TrovApp::EasyNetworkDeviceRecord(c.ssid, 0)),
                  c.result);
        const auto calls = m_net.ChildCalls();
        // The link request is sent once in every row, even when the device refuses it; the default
        // pass phrase appears because this test writes no setting.
        EXPECT_EQ(CountCalls(calls, std::string("SSID_LINKUP ssid=") + c.ssid +
                                        "&password=20406080&auth=4&enc=2"),
                  1u)
            << Joined(calls);
        EXPECT_EQ(CountCalls(calls, "WAN_MAC_TABLE_GET"), c.apReads) << Joined(calls);
        EXPECT_EQ(CountCalls(m_net.ParentCalls(), "MULTI_SSID_GET"), c.ssidReads);
    }
}

// Checks the return value, 1 when the gateway was found and 0 otherwise, and what is stored in
// this PC's data.
TEST_F(MonitorTest, WaitForGatewayUntilTheDeviceAnswersOrTheLimit) {
    TrovUtil::CStopSignal stop;
    TrovApp::CMonitorRecovery recovery(*m_host, stop, nullptr);
    m_adapters->Set({});
    // With no adapters the 50 ms limit runs out and the stored gateway stays empty.
    EXPECT_EQ(recovery.WaitForGateway(50), 0);
    EXPECT_EQ(m_host->global.strGateway.Value(), "");

    // The adapter appears while the wait goes on without a limit.
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        m_adapters->Set({m_net.Adapter(false)});
    });
    EXPECT_EQ(recovery.WaitForGateway(TrovApp::CMonitorRecovery::kNoLimit), 1);
    later.join();
    // Finding the gateway also stores this PC's local address from the same adapter.
    EXPECT_EQ(m_host->global.strGateway.Value(), m_net.Gateway());
    EXPECT_EQ(m_host->global.strLocalIP.Value(), m_net.ThisPc());

    // A stopped wait ends at once, without a limit too.
    m_adapters->Set({});
    // The stop is set before the wait begins; with no adapter the unlimited wait returns 0 at once
    // instead of hanging.
    stop.Stop();
    EXPECT_EQ(recovery.WaitForGateway(TrovApp::CMonitorRecovery::kNoLimit), 0);
}

// A peer that takes the slot query and never answers.
class SilentPeer {
public:
    // The address is zeroed with port 0, so the bound port is chosen by the system and read back
    // through Port.
    bool Listen(const std::string& ip) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        ::inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
        // A failed socket call ends the chain before bind or listen is tried.
        return m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
               ::listen(m_fd, 4) == 0;
    }
    uint32_t Port() const {
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len);
        return ntohs(sa.sin_port);
    }
    // Waits for the monitor's connection.
    bool Accept() {
        // Waits at most 30 seconds for the monitor's connection to arrive.
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 30000) != 1)
            return false;
        // The connection is kept open and never read or written, so the monitor's slot query stays
        // waiting until it is stopped.
        m_conn = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        return m_conn >= 0;
    }
    // Closes the accepted connection and the listener, each only if it was opened.
    ~SilentPeer() {
        if (m_conn >= 0)
            ::close(m_conn);
        if (m_fd >= 0)
            ::close(m_fd);
    }

private:
    int m_fd = -1;
    int m_conn = -1;
};

// Each row makes one wait last 600000 ms, so only Stop can end it in test time; reached reports
// that the monitor is inside that wait.
TEST_F(MonitorTest, StopEndsEveryWait) {
    struct Case {
        const char* what;
        std::function<void(TrovUtil::Timing&)> lengthen;
        std::vector<Answer> answers;
        const char* fault;
        bool silentParent;
        std::function<bool()> reached;
    };
    // Builds a reached check that waits until the child device has logged the named request at
    // least once.
    const auto sawCall = [this](const char* call) {
        return [this, call] {
            return WaitUntil([&] { return CountCalls(m_net.ChildCalls(), call) >= 1; });
        };
    };
    const Case cases[] = {
        {"before the first pass",
         [](TrovUtil::Timing& t) { t.monitorFirstPassDelayMs = 600000; },
         {},
         nullptr,
         false,
         [] { return true; }},
        {"the unanswered question",
         [](TrovUtil::Timing&) {},
         {},
         nullptr,
         false,
         [this] { return m_host->asker.WaitForQuestions(1); }},
        {"the waiting window between looks",
         [](TrovUtil::Timing& t) { t.monitorWaitRoundMs = 600000; },
         {Answer::Wait},
         nullptr,
         false,
         sawCall("AP_SITE_SURVEY_GET")},
        {"the settle after a mode change",
         [](TrovUtil::Timing& t) { t.monitorModeSettleMs = 600000; },
         {Answer::TakeOver},
         nullptr,
         false,
         sawCall("APMODE_SET mode=0")},
        {"a device exchange under way",
         [](TrovUtil::Timing& t) { t.deviceHttpLimitMs = 600000; },
         {Answer::Wait},
         "path=/goform/ZEPHRON_CGI_AP_SITE_SURVEY_GET&action=silent",
         false,
         sawCall("AP_SITE_SURVEY_GET")},
        {"the slot query under way",
         [](TrovUtil::Timing& t) {
             t.socketRecvLimitMs = 600000;
             t.socketSendLimitMs = 600000;
         },
         {},
         nullptr,
         true,
         [] { return true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The timings restart from the short set in every row, so one row's long wait does not
        // carry into the next.
        TrovUtil::Timing t = TrovTest::ShortMonitorTimings();
        c.lengthen(t);
        TrovUtil::Timings() = t;
        NewMonitor();
        if (c.fault != nullptr) {
            ASSERT_TRUE(TrovTest::SimFault(m_net.child.Address(), c.fault));
        }
        // Declared inside the loop so its sockets close at the end of each row.
        SilentPeer silent;
        if (c.silentParent) {
            ASSERT_TRUE(silent.Listen(m_net.ParentPc()));
            // NewMonitor left the port unset because no parent server runs, so the silent peer's
            // port is the one the monitor queries.
            m_host->port = silent.Port();
        }
        m_host->asker.script = c.answers;
        ASSERT_TRUE(m_monitor->Start());
        // For the first-pass and silent-peer rows this check is true at once; the silent row then
        // waits for the connection to know the query has begun.
        ASSERT_TRUE(c.reached());
        if (c.silentParent) {
            ASSERT_TRUE(silent.Accept());
        }
        m_monitor->Stop();
        EXPECT_FALSE(m_monitor->IsRunning());
        // Ending in any of these waits must post no message to the user.
        EXPECT_TRUE(MessageTexts().empty());  // a stopped step tells nobody anything
    }
}

}  // namespace
