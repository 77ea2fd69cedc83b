// The connection-method change of the Wi-Fi setup against two device simulators on loopback
// (this PC's device and the easy network's parent) and, for a PC that reaches the device over
// Wi-Fi, the network manager test double on a private bus: what each method asks of the
// device (read back from the simulators' request logs) and of this PC's Wi-Fi, the pass
// phrase asked and remembered, the own network's settings, the joinable list, the failure
// messages, the end notification that always comes, and stopping a change in a long wait.
// Also the input rules and the current method as tables.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <memory>
#include <optional>

#include "app/monitor/ConnectionMonitor.h"
#include "app/monitor/EasyNetwork.h"
#include "app/monitor/MonitorTexts.h"
#include "app/wifi/ConnectMethod.h"
#include "app/wifi/ConnectMethodChange.h"
#include "app/wifi/NetworkInputRules.h"
#include "core/store/WLanConnInfoManager.h"
#include "net/wlan/WlanApi.h"
#include "tests/app/support/MonitorFixture.h"
#include "tests/net/WlanBusFixture.h"
#include "tests/support/SkipOrFail.h"
#include "util/config/HomeFolder.h"
#include "util/config/IniFile.h"
#include "util/text/TextCatalogue.h"

using TrovApp::Answer;
using TrovApp::CConnectMethodChange;
using TrovApp::ConnectRequest;
using TrovApp::QuestionId;
using TrovTest::CallsInOrder;
using TrovTest::CountCalls;
using TrovTest::Joined;

namespace {

constexpr const char* kEasyParentSsidsChannel0 =
    "MULTI_SSID_SET ssidno_1=W_Quillora_easy_network&password_1=20406080&channel_1=0&auth_1=4&"
    "enc_1=2&format_1=0&ssidno_2=L_Quillora_easy_network&password_2=20406080&channel_2=0&"
    "auth_2=4&enc_2=2&format_2=0&ssidno_3=P.App_Quillora_easy_network&password_3=20406080&"
    "channel_3=0&auth_3=4&enc_3=2&format_3=0";
constexpr const char* kLinkToEasyNetwork =
    "SSID_LINKUP ssid=W_Quillora_easy_network&password=20406080&auth=4&enc=2";

// Records the change's start and end notifications beside what RecordingObserver keeps.
class ChangeEvents : public TrovTest::RecordingObserver {
public:
    // Appends under the lock and notifies only after releasing it, so a thread woken by notify_all
    // can take the lock at once; true records a start notification and false records an end.
    void OnConnectMethodChange(bool running) override {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_changes.push_back(running);
        }
        m_changed.notify_all();
    }
    // Returns true once the last recorded notification is an end, and false if limitMs (a minute
    // by default) passes first. Because the predicate is checked before waiting, an end recorded
    // before this call also counts.
    bool WaitForEnd(int64_t limitMs = 60000) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(limitMs),
                                  [&] { return !m_changes.empty() && !m_changes.back(); });
    }
    // Returns a copy, so a caller can compare it without holding m_lock while the change's thread
    // keeps recording.
    std::vector<bool> Changes() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_changes;
    }
    // Locks lockObj, not m_lock, because messages and lockObj come from RecordingObserver. On the
    // way it checks that every message was an error under the monitor caption, so a test that
    // compares the ids also checks how each message was shown.
    std::vector<uint32_t> MessageTexts() {
        std::lock_guard<std::mutex> guard(lockObj);
        std::vector<uint32_t> out;
        for (const auto& m : messages) {
            EXPECT_EQ(m.captionId, TrovApp::kTextMonitorCaption);
            EXPECT_TRUE(m.error);
            out.push_back(m.textId);
        }
        return out;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<bool> m_changes;
};

// Answers the pass-phrase questions from a script of (answer, pass phrase); once the script
// is used up, a question stays open until the change is stopped.
class PassPhraseAsker : public TrovApp::IAskUser {
public:
    // Every question is logged. A pass-phrase question takes the next script entry only while one
    // is left. Any other question, or one asked after the script runs out, has its callback parked
    // in m_pending and is never answered here. done runs after the guard is released, so a
    // callback that asks again does not block on m_lock.
    void Ask(const TrovApp::Question& q, Done done) override {
        TrovApp::Reply reply;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            questions.push_back(q);
            if (q.id != QuestionId::NetworkPassPhrase || m_next >= script.size()) {
                m_pending.push_back(std::move(done));
                return;
            }
            reply.answer = script[m_next].first;
            reply.values[TrovApp::kValuePassword] = script[m_next].second;
            ++m_next;
        }
        done(reply);
    }
    // The pass-phrase questions (the monitor a change starts may ask its own).
    std::vector<TrovApp::Question> Questions() {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<TrovApp::Question> out;
        for (const auto& q : questions)
            if (q.id == QuestionId::NetworkPassPhrase)
                out.push_back(q);
        return out;
    }

    // Read in order through m_next. For example, {{Ok, "office-pass-2"}} answers the first
    // pass-phrase question and leaves any second one open.
    std::vector<std::pair<Answer, std::string>> script;

private:
    std::mutex m_lock;
    std::vector<TrovApp::Question> questions;
    size_t m_next = 0;
    // Holding the callbacks keeps their questions open, which is how a question waits for a stop.
    std::vector<Done> m_pending;
};

// The host that the monitor and the change both receive. Its events reach changeEvents and its
// questions reach passAsker, so every test reads both through m_host.
class WifiHost : public TrovTest::TestMonitorHost {
public:
    TrovApp::ISessionObserver& Events() override { return changeEvents; }
    TrovApp::IAskUser* Asker() override { return &passAsker; }
    ChangeEvents changeEvents;
    PassPhraseAsker passAsker;
};

// The two gateway limits become 2000 ms and each settle and reread wait becomes 5 ms.
// StopEndsALongSettleWaitAtOnce starts from these values and stretches a single one.
TrovApp::ConnectMethodTiming ShortChangeTimings() {
    TrovApp::ConnectMethodTiming t;
    t.firstGatewayLimitMs = 2000;
    t.monitorStopSettleMs = 5;
    t.radioOnSettleMs = 5;
    t.radioWasOffSettleMs = 5;
    t.joinGatewayLimitMs = 2000;
    t.ssidRereadMs = 5;
    return t;
}

// Looks ssid up in the connection-info store that Begin initialized in the temporary home. The
// tests read an empty result as nothing remembered.
std::string Remembered(const std::string& ssid) {
    TrovCore::CWLanConnInfo info;
    info.SetSSID(ssid);
    TrovCore::CWLanConnInfoManager::Instance().GetInfo(info);
    return info.GetPassword();
}

// ASSERT_EQ inside a void helper returns only from this helper, so a failed store still lets the
// calling test run on, with the failure recorded.
void Remember(const std::string& ssid, const std::string& pass) {
    TrovCore::CWLanConnInfo info;
    info.SetSSID(ssid);
    info.SetPassword(pass);
    ASSERT_EQ(TrovCore::CWLanConnInfoManager::Instance().AddOrUpdateInfo(info), 1);
}

// What a change needs: the home folder with its stores, the two devices, this PC's adapter
// table, a host, a real connection monitor and the change itself.
class ChangeBase {
protected:
    // The order matters. The home folder and texts come first, so the connection-info store opens
    // its file inside the new home. Then the two simulators start. Only when they are listening is
    // the adapter table filled with the Wi-Fi or the wired adapter and handed to CGateway. It
    // returns false with error when the simulators cannot start.
    bool Begin(bool wifi, std::string& error) {
        TrovUtil::SetHomeFolder(m_home.path());
        TrovUtil::CTextCatalogue::Instance().LoadDefault();
        // The scoped monitor timings stay in force as long as m_timing holds them, which is the
        // fixture's lifetime.
        m_timing.emplace(TrovTest::ShortMonitorTimings());
        TrovCore::CWLanConnInfoManager::Instance().Initialize(m_home / "WLanConnInfo.xml");
        if (!m_net.Start(error))
            return false;
        m_adapters->Set({m_net.Adapter(wifi)});
        TrovNet::CGateway::SetAdapterSource(m_adapters);
        return true;
    }
    // Undoes Begin and NewChange from the top down. The change goes before the monitor it
    // controls, and the Wi-Fi handle is closed while its host still exists. The global pointer,
    // adapter source and home are then cleared, so the next test starts from nothing.
    void End() {
        m_change.reset();
        if (m_monitor)
            m_monitor->Stop();
        m_monitor.reset();
        if (m_host && m_host->global.hWLan != nullptr)
            TrovNet::CTrovWlanApi::CloseWLanHandle(m_host->global.hWLan);
        m_host.reset();
        TrovNet::SetGlobalDataPointer(nullptr);
        TrovNet::CGateway::SetAdapterSource(nullptr);
        TrovUtil::SetHomeFolder("");
    }

    // A fresh host, monitor and change; the devices in the given states.
    void NewChange(bool wifi, const std::string& childExtra, const std::string& parentExtra = "",
                   uint32_t mode = 1) {
        // The previous change is destroyed and its monitor stopped before the simulators get the
        // new device states.
        m_change.reset();
        if (m_monitor)
            m_monitor->Stop();
        // childExtra and parentExtra are newline-separated key=value lines for the two simulators,
        // such as "mode=0\nradio=0\n", and an empty string keeps their defaults.
        ASSERT_TRUE(m_net.Configure(childExtra, parentExtra));
        m_host = std::make_unique<WifiHost>();
        TrovGlobal::GlobalData& g = m_host->global;
        // The global data is filled from the simulators with 1 or 0 for the Wi-Fi case and the
        // given mode. It is published through SetGlobalDataPointer before the monitor and the
        // change are built on it.
        m_net.FillGlobal(g, wifi ? 1 : 0, mode);
        TrovNet::SetGlobalDataPointer(&g);
        m_monitor = std::make_unique<TrovApp::CConnectionMonitor>(*m_host);
        TrovApp::MonitorControl control;
        // The lambdas capture this rather than the monitor, so the change always stops and starts
        // whatever monitor m_monitor holds at the time.
        control.stop = [this] { m_monitor->Stop(); };
        control.start = [this] { m_monitor->Start(); };
        m_change = std::make_unique<CConnectMethodChange>(*m_host, control);
        m_change->SetTiming(ShortChangeTimings());
    }

    // Starts the change and waits for its end notification.
    void RunChange(const ConnectRequest& request) {
        // Checks four things in turn: the request was accepted, the end notification came within a
        // minute, the worker finished within 30 s, and the change gave exactly one start and one
        // end notification.
        ASSERT_EQ(m_change->Start(request), CConnectMethodChange::StartResult::Started);
        ASSERT_TRUE(m_host->changeEvents.WaitForEnd()) << "the change did not end";
        ASSERT_TRUE(m_change->WaitUntilEnded(30000));
        EXPECT_EQ(m_host->changeEvents.Changes(), (std::vector<bool>{true, false}));
    }

    // Empty when the global SSID list is empty, which is how the tests see that a change left no
    // network.
    std::string FirstSsid() {
        auto ssids = m_host->global.vecTrovAPSSIDs.Value();
        return ssids.empty() ? std::string() : ssids.front().strSSID;
    }

    TrovTest::TempDir m_home;
    std::optional<TrovUtil::ScopedTiming> m_timing;
    TrovTest::EasyNet m_net;
    // Shared because Begin hands the same table to CGateway, and filling it afterwards is still
    // seen there.
    std::shared_ptr<TrovTest::FakeAdapters> m_adapters = std::make_shared<TrovTest::FakeAdapters>();
    std::unique_ptr<WifiHost> m_host;
    std::unique_ptr<TrovApp::CConnectionMonitor> m_monitor;
    std::unique_ptr<CConnectMethodChange> m_change;
};

class UsbChangeTest : public ::testing::Test, public ChangeBase {
protected:
    void SetUp() override {
        std::string error;
        // Begin(false) uses the wired adapter. Without loopback port 80 the test is skipped
        // locally or failed in CI.
        if (!Begin(false, error)) {
            TROV_SKIP_OR_FAIL_IN_CI("cannot listen on port 80 of loopback (needs root): " + error);
        }
    }
    void TearDown() override { End(); }
};

TEST_F(UsbChangeTest, EasyNetworkInReachIsJoinedAsChildAndTheMonitorStarts) {
    // This device is a parent of its own; the survey shows the easy network's "W_" SSID.
    NewChange(false, "mode=0\nsurvey=70:W_Quillora_easy_network\n", "", 0);
    // In this test the device starts in mode 0 and its survey shows the easy network's "W_" SSID
    // at signal 70.
    RunChange({TrovApp::kMethodEasyNetwork, "", ""});
    const auto calls = m_net.ChildCalls();
    // The device is switched to child mode only after the survey found the easy network, then
    // linked to it through the "W_" SSID, and its MAC table is read last.
    EXPECT_TRUE(CallsInOrder(calls, {"RADIO_ONOFF_GET", "AP_SITE_SURVEY_GET", "APMODE_SET mode=1",
                                     "APMODE_GET", kLinkToEasyNetwork, "WAN_MAC_TABLE_GET"}))
        << Joined(calls);
    // The radio simulator's default state needs no switching on, so none is expected.
    EXPECT_EQ(CountCalls(calls, "RADIO_ONOFF_SET switch=1"), 0u);
    // The parent's DHCP table is read exactly once while the change looks up the parent's PC.
    EXPECT_EQ(CountCalls(m_net.ParentCalls(), "DHCP_TBL"), 1u) << Joined(m_net.ParentCalls());
    EXPECT_TRUE(m_host->changeEvents.MessageTexts().empty());
    EXPECT_TRUE(m_monitor->IsRunning());
    const TrovGlobal::GlobalData& g = m_host->global;
    EXPECT_EQ(g.nTrovMode.load(), 1u);
    EXPECT_EQ(g.strTrovAPIP.Value(), m_net.ApIp());
    EXPECT_EQ(FirstSsid(), "W_Quillora_easy_network");
    // The parent's PC is reached through this device.
    bool announced = false;
    // Any one sender record that routes the parent's PC through this device's gateway is enough.
    for (const auto& r : m_host->sender.Records())
        announced = announced || (r.address == m_net.ParentPc() && r.gateway == m_net.Gateway());
    EXPECT_TRUE(announced);
    // No pass phrase is asked, none remembered for the easy network.
    EXPECT_TRUE(m_host->passAsker.Questions().empty());
    EXPECT_EQ(Remembered("W_Quillora_easy_network"), "");
}

TEST_F(UsbChangeTest, NoEasyNetworkInReachMakesTheDeviceItsParent) {
    // Only a neighbour's network is in reach, so the device has nothing to join.
    NewChange(false, "survey=40:Neighbour\n");
    RunChange({TrovApp::kMethodEasyNetwork, "", ""});
    const auto calls = m_net.ChildCalls();
    // With no easy network found, the device becomes a parent (mode=0) and sets the easy network's
    // three SSIDs on channel 0.
    EXPECT_TRUE(CallsInOrder(
        calls, {"AP_SITE_SURVEY_GET", "APMODE_SET mode=0", "APMODE_GET", kEasyParentSsidsChannel0}))
        << Joined(calls);
    EXPECT_EQ(CountCalls(calls, kLinkToEasyNetwork), 0u);
    EXPECT_TRUE(m_host->changeEvents.MessageTexts().empty());
    EXPECT_FALSE(m_monitor->IsRunning());
    EXPECT_EQ(m_host->global.nTrovMode.load(), 0u);
    // A parent's access point is the device itself.
    EXPECT_EQ(m_host->global.strTrovAPIP.Value(), m_net.Gateway());
    EXPECT_EQ(FirstSsid(), "W_Quillora_easy_network");
}

TEST_F(UsbChangeTest, OwnNetworkSetsItsThreeSsidsAndIsKeptPrivately) {
    NewChange(false, "");
    // The request carries the name and pass phrase, and the three SSIDs on the wire add the "W_",
    // "L_" and "P.App_" prefixes on channel 6.
    RunChange({TrovApp::kMethodOwnNetwork, "Home_Net-2", "secret-pass1"});
    const auto calls = m_net.ChildCalls();
    EXPECT_TRUE(CallsInOrder(
        calls, {"APMODE_SET mode=0", "APMODE_GET",
                "MULTI_SSID_SET ssidno_1=W_Home_Net-2&password_1=secret-pass1&channel_1=6&"
                "auth_1=4&enc_1=2&format_1=0&ssidno_2=L_Home_Net-2&password_2=secret-pass1&"
                "channel_2=6&auth_2=4&enc_2=2&format_2=0&ssidno_3=P.App_Home_Net-2&"
                "password_3=secret-pass1&channel_3=6&auth_3=4&enc_3=2&format_3=0"}))
        << Joined(calls);
    EXPECT_TRUE(m_host->changeEvents.MessageTexts().empty());
    // The own network's name and pass phrase are stored under MISC in Misc.ini in the temporary
    // home.
    const std::string ini = m_home / "Misc.ini";
    EXPECT_EQ(TrovUtil::CIniFile::GetProfileString("MISC", "MYNET_SSID", "", ini), "Home_Net-2");
    EXPECT_EQ(TrovUtil::CIniFile::GetProfileString("MISC", "MYNET_PASSWORD", "", ini),
              "secret-pass1");
    struct stat st {};
    ASSERT_EQ(::stat(ini.c_str(), &st), 0);
    // The mask keeps only the permission bits, and 0600 means that only the owner can read and
    // write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const TrovApp::OwnNetwork own = TrovApp::ReadOwnNetwork();
    EXPECT_EQ(own.name, "Home_Net-2");
    EXPECT_EQ(own.passPhrase, "secret-pass1");
    EXPECT_EQ(FirstSsid(), "W_Home_Net-2");
    EXPECT_EQ(m_host->global.nTrovMode.load(), 0u);
}

TEST_F(UsbChangeTest, JoiningAsksThePassPhraseAndRemembersIt) {
    // A remembered pass phrase exists before the join, so the question can be checked for offering
    // it as the default.
    Remember("W_Office", "old-pass-1");
    // The device is a parent; the other network's parent offers "W_Office".
    NewChange(false, "mode=0\n", "ssid1=W_Office\n", 0);
    m_host->passAsker.script = {{Answer::Ok, "office-pass-2"}};
    // The request names "Office"; the change adds the "W_" prefix on the wire.
    RunChange({TrovApp::kMethodJoinNetwork, "Office", ""});
    const auto calls = m_net.ChildCalls();
    EXPECT_TRUE(CallsInOrder(
        calls,
        {"APMODE_SET mode=1", "SSID_LINKUP ssid=W_Office&password=office-pass-2&auth=4&enc=2",
         "WAN_MAC_TABLE_GET"}))
        << Joined(calls);
    EXPECT_TRUE(m_host->changeEvents.MessageTexts().empty());
    const auto questions = m_host->passAsker.Questions();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].id, QuestionId::NetworkPassPhrase);
    // The question offers the remembered phrase, and after the answer Ok the new phrase replaces
    // it in the store.
    EXPECT_EQ(questions[0].values.at(TrovApp::kValuePassword), "old-pass-1");
    EXPECT_NE(questions[0].text.find("Office"), std::string::npos);
    EXPECT_EQ(Remembered("W_Office"), "office-pass-2");
    EXPECT_EQ(FirstSsid(), "W_Office");
    EXPECT_FALSE(m_monitor->IsRunning());
}

TEST_F(UsbChangeTest, CancelledPassPhraseEndsTheJoin) {
    NewChange(false, "mode=0\n", "ssid1=W_Office\n", 0);
    // The user cancels the pass-phrase question.
    m_host->passAsker.script = {{Answer::Cancel, ""}};
    RunChange({TrovApp::kMethodJoinNetwork, "Office", ""});
    const auto calls = m_net.ChildCalls();
    EXPECT_EQ(CountCalls(calls, "SSID_LINKUP ssid=W_Office&password=&auth=4&enc=2"), 0u);
    // rfind(prefix, 0) finds only a match at position 0, so this fails for any link-up request
    // whatever its pass phrase.
    for (const auto& c : calls)
        EXPECT_EQ(c.rfind("SSID_LINKUP", 0), std::string::npos) << c;
    // A cancelled question is reported as a failed link, and nothing is remembered for the
    // network.
    EXPECT_EQ(m_host->changeEvents.MessageTexts(), std::vector<uint32_t>{TrovApp::kTextLinkFailed});
    EXPECT_EQ(FirstSsid(), "");
    EXPECT_EQ(Remembered("W_Office"), "");
}

TEST_F(UsbChangeTest, NoneSwitchesTheRadioOff) {
    NewChange(false, "");
    // The monitor is started first, so the test can see that the None method stops it.
    ASSERT_TRUE(m_monitor->Start());
    RunChange({TrovApp::kMethodNone, "", ""});
    EXPECT_EQ(CountCalls(m_net.ChildCalls(), "RADIO_ONOFF_SET switch=0"), 1u);
    EXPECT_FALSE(m_monitor->IsRunning());
    EXPECT_EQ(FirstSsid(), "");
    EXPECT_TRUE(m_host->changeEvents.MessageTexts().empty());
}

// Each case arms one fault on the child simulator, runs a change, and expects exactly one message,
// no SSID left and no running change.
TEST_F(UsbChangeTest, FailuresAreToldAndTheEndStillComes) {
    struct Case {
        const char* what;
        const char* childState;
        const char* fault;
        ConnectRequest request;
        uint32_t message;
        const char* lastCall;  // the device got nothing after this call
    };
    // A null lastCall means the last request is not checked. For example, the failed
    // MULTI_SSID_SET may be followed by reads the test does not pin.
    const Case cases[] = {
        {"radio state unreadable",
         "",
         "path=/goform/ZEPHRON_CGI_RADIO_ONOFF_GET&action=devstatus&value=1",
         {TrovApp::kMethodEasyNetwork, "", ""},
         TrovApp::kTextRadioStateUnreadable,
         "RADIO_ONOFF_GET"},
        {"radio cannot be switched on",
         "radio=0\n",
         "path=/goform/ZEPHRON_CGI_RADIO_ONOFF_SET&action=devstatus&value=1",
         {TrovApp::kMethodOwnNetwork, "Home", "secret-pass1"},
         TrovApp::kTextRadioNotSwitchedOn,
         "RADIO_ONOFF_SET switch=1"},
        {"own network refused",
         "mode=0\n",
         "path=/goform/ZEPHRON_CGI_MULTI_SSID_SET&action=devstatus&value=1",
         {TrovApp::kMethodOwnNetwork, "Home", "secret-pass1"},
         TrovApp::kTextOwnNetworkFailed,
         nullptr},
        {"easy network's parent SSIDs refused",
         "mode=0\n",
         "path=/goform/ZEPHRON_CGI_MULTI_SSID_SET&action=devstatus&value=1",
         {TrovApp::kMethodEasyNetwork, "", ""},
         TrovApp::kTextModeChangeFailed,
         nullptr},
        {"radio cannot be switched off",
         "",
         "path=/goform/ZEPHRON_CGI_RADIO_ONOFF_SET&action=devstatus&value=1",
         {TrovApp::kMethodNone, "", ""},
         TrovApp::kTextModeChangeFailed,
         "RADIO_ONOFF_SET switch=0"},
    };
    // NewChange builds a fresh host for each case, so one case's messages and notifications never
    // reach the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewChange(false, c.childState);
        ASSERT_TRUE(TrovTest::SimFault(m_net.child.Address(), c.fault));
        RunChange(c.request);
        EXPECT_EQ(m_host->changeEvents.MessageTexts(), std::vector<uint32_t>{c.message});
        EXPECT_EQ(FirstSsid(), "");
        const auto calls = m_net.ChildCalls();
        if (c.lastCall != nullptr) {
            ASSERT_FALSE(calls.empty());
            EXPECT_EQ(calls.back(), c.lastCall) << Joined(calls);
        }
        EXPECT_FALSE(m_change->IsRunning());
    }
}

TEST_F(UsbChangeTest, JoinableListShowsOtherNetworksWithoutPrefix) {
    // A parent with its radio off becomes a child before it surveys.
    NewChange(false,
              "mode=0\nradio=0\nsurvey=70:W_Quillora_easy_network\nsurvey=45:W_Office\n"
              "survey=30:L_Home\nsurvey=99:W_Far\nsurvey=5:W_Weak\n",
              "", 0);
    std::vector<TrovApp::JoinableNetwork> list;
    ASSERT_TRUE(m_change->ListJoinableNetworks(list));
    // Only "W_" entries other than the easy network are listed, without the prefix and in survey
    // order. L_Home is dropped. The signals map to levels as 45 to 4, 99 to 5 and 5 to 0.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "Office");
    EXPECT_EQ(list[0].level, 4);
    EXPECT_EQ(list[1].name, "Far");
    EXPECT_EQ(list[1].level, 5);
    EXPECT_EQ(list[2].name, "Weak");
    EXPECT_EQ(list[2].level, 0);
    EXPECT_TRUE(CallsInOrder(m_net.ChildCalls(),
                             {"RADIO_ONOFF_GET", "APMODE_SET mode=1", "AP_SITE_SURVEY_GET"}));
    // Listing leaves the device in child mode.
    EXPECT_EQ(m_host->global.nTrovMode.load(), 1u);
}

TEST_F(UsbChangeTest, StopEndsALongSettleWaitAtOnce) {
    // With the radio off, an easy-network change must switch it on and then wait radioOnSettleMs.
    NewChange(false, "radio=0\n");
    TrovApp::ConnectMethodTiming t = ShortChangeTimings();
    t.radioOnSettleMs = 3600 * 1000;  // an hour: only a working stop ends it
    m_change->SetTiming(t);
    ASSERT_EQ(m_change->Start({TrovApp::kMethodEasyNetwork, "", ""}),
              CConnectMethodChange::StartResult::Started);
    // Waiting for the switch-on request shows the worker is inside the hour-long settle wait when
    // Stop is called.
    ASSERT_TRUE(TrovTest::WaitUntil(
        [&] { return CountCalls(m_net.ChildCalls(), "RADIO_ONOFF_SET switch=1") == 1; }));
    // One change at a time.
    EXPECT_EQ(m_change->Start({TrovApp::kMethodNone, "", ""}),
              CConnectMethodChange::StartResult::Busy);
    // Stop runs through std::async, so wait_for bounds how long the test waits for it. If Stop
    // hung, the future's destructor would still block when the test leaves.
    auto stopped = std::async(std::launch::async, [&] { m_change->Stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_FALSE(m_change->IsRunning());
    EXPECT_EQ(m_host->changeEvents.Changes(), (std::vector<bool>{true, false}));
    // A stopped change tells nothing and asks nothing more of the device.
    EXPECT_TRUE(m_host->changeEvents.MessageTexts().empty());
    // Nothing follows the switch-on request, so the stop cut the change short inside the wait.
    EXPECT_EQ(m_net.ChildCalls().back(), "RADIO_ONOFF_SET switch=1");
}

TEST_F(UsbChangeTest, InvalidRequestsAreRefusedWithoutNotifications) {
    NewChange(false, "");
    // The refused requests are, in order: an empty name, the easy network's own name, an empty
    // pass phrase, a five-character pass phrase, a join without a name, and the other-mode method.
    const ConnectRequest refused[] = {
        {TrovApp::kMethodOwnNetwork, "", "secret-pass1"},
        {TrovApp::kMethodOwnNetwork, "Quillora_easy_network", "secret-pass1"},
        {TrovApp::kMethodOwnNetwork, "Home", ""},
        {TrovApp::kMethodOwnNetwork, "Home", "short"},
        {TrovApp::kMethodJoinNetwork, "", ""},
        {TrovApp::kMethodOtherMode, "", ""},
    };
    for (const ConnectRequest& r : refused)
        EXPECT_EQ(m_change->Start(r), CConnectMethodChange::StartResult::Invalid) << r.name;
    // A refused request neither notifies nor contacts the device.
    EXPECT_TRUE(m_host->changeEvents.Changes().empty());
    EXPECT_TRUE(m_net.ChildCalls().empty());
}

// ---- this PC over Wi-Fi ----------------------------------------------------------------------

class WifiChangeTest : public TrovTest::WlanBusFixture, public ChangeBase {
protected:
    // The bus fixture runs first. If it skipped or failed, SetUp returns before the simulators
    // start, and TearDown still runs End safely on the empty members.
    void SetUp() override {
        WlanBusFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        std::string error;
        // Begin(true) puts the Wi-Fi adapter into the adapter table.
        if (!Begin(true, error)) {
            TROV_SKIP_OR_FAIL_IN_CI("cannot listen on port 80 of loopback (needs root): " + error);
        }
    }
    void TearDown() override {
        End();
        WlanBusFixture::TearDown();
    }
    // Starts the network-manager double with the given JSON, makes the device a parent in mode 0,
    // and opens the WLan handle on the bus address. End closes that handle.
    void NewWifiChange(const std::string& mock) {
        StartMock(mock);
        NewChange(true, "mode=0\n", "", 0);
        ASSERT_EQ(TrovNet::CTrovWlanApi::OpenWLanHandle(m_host->global.hWLan, m_address), 1);
    }
};

TEST_F(WifiChangeTest, JoiningAsksAgainAfterAWrongPassPhrase) {
    Remember("L_Office", "wrong-pass-1");
    // Over Wi-Fi the "L_" SSID is joined. The double accepts only "office-pass-2", so the
    // remembered "wrong-pass-1" fails first.
    NewWifiChange(R"({"aps": [{"ssid": "L_Office", "strength": 80}],
                      "keys": {"L_Office": "office-pass-2"}})");
    m_host->passAsker.script = {{Answer::Ok, "office-pass-2"}};
    RunChange({TrovApp::kMethodJoinNetwork, "Office", ""});
    EXPECT_TRUE(m_host->changeEvents.MessageTexts().empty());
    // Over Wi-Fi the remembered pass phrase is tried first; the user is asked only after it
    // failed.
    const auto questions = m_host->passAsker.Questions();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].values.at(TrovApp::kValuePassword), "wrong-pass-1");
    // The double's state reads "100 L_Office", and the simulator reports its SSID as "Child-AP".
    EXPECT_EQ(DeviceState(), "100 L_Office\n");
    EXPECT_EQ(Remembered("L_Office"), "office-pass-2");
    EXPECT_EQ(FirstSsid(), "Child-AP");
}

TEST_F(WifiChangeTest, EasyNetworkOutOfReachFails) {
    // The double shows no easy network, so the change fails before asking anything of the device.
    NewWifiChange(R"({"aps": [{"ssid": "L_Office", "strength": 80}]})");
    RunChange({TrovApp::kMethodEasyNetwork, "", ""});
    EXPECT_EQ(m_host->changeEvents.MessageTexts(),
              std::vector<uint32_t>{TrovApp::kTextModeChangeFailed});
    EXPECT_EQ(FirstSsid(), "");
    EXPECT_TRUE(m_net.ChildCalls().empty()) << Joined(m_net.ChildCalls());
}

TEST_F(WifiChangeTest, EasyNetworkInReachIsJoined) {
    NewWifiChange(R"({"aps": [{"ssid": "L_Quillora_easy_network", "strength": 80}],
                      "keys": {"L_Quillora_easy_network": "20406080"}})");
    RunChange({TrovApp::kMethodEasyNetwork, "", ""});
    EXPECT_TRUE(m_host->changeEvents.MessageTexts().empty());
    EXPECT_EQ(DeviceState(), "100 L_Quillora_easy_network\n");
    EXPECT_TRUE(m_host->passAsker.Questions().empty());
    // Over Wi-Fi the monitor is not started by the change.
    EXPECT_FALSE(m_monitor->IsRunning());
}

TEST_F(WifiChangeTest, NoneDisconnectsAndDropsTheProfile) {
    // The double starts connected to the easy network with a saved profile for it.
    NewWifiChange(R"({"aps": [{"ssid": "L_Quillora_easy_network", "strength": 80}],
                      "profiles": ["L_Quillora_easy_network"],
                      "active": "L_Quillora_easy_network"})");
    RunChange({TrovApp::kMethodNone, "", ""});
    EXPECT_TRUE(m_host->changeEvents.MessageTexts().empty());
    // After None the double reports "30 -" and has no profiles left.
    EXPECT_EQ(DeviceState(), "30 -\n");
    EXPECT_EQ(Profiles(), "");
    EXPECT_EQ(FirstSsid(), "");
}

TEST_F(WifiChangeTest, JoinableListHidesTheEasyNetwork) {
    // The easy network is hidden. L_Office and W_Office both appear in the list below as the
    // single entry "Office", and Cafe, which has neither prefix, is dropped.
    NewWifiChange(R"({"aps": [{"ssid": "L_Quillora_easy_network", "strength": 90},
                              {"ssid": "L_Office", "strength": 62},
                              {"ssid": "W_Office", "strength": 62},
                              {"ssid": "Cafe", "strength": 40}]})");
    std::vector<TrovApp::JoinableNetwork> list;
    ASSERT_TRUE(m_change->ListJoinableNetworks(list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "Office");
    // For Wi-Fi the listed signal 31 and level 3 come from the double's strength of 62.
    EXPECT_EQ(list[0].signal, 31);
    EXPECT_EQ(list[0].level, 3);
}

// ---- rules and the current method ------------------------------------------------------------

TEST(NetworkInputRules, NamesAndPassPhrases) {
    // Names accept letters, digits, '_' and '-' up to 30 characters. Pass phrases accept letters,
    // digits and '-' from 8 characters on. Of the 64 and 65-character rows, only the all-uppercase
    // hex string of exactly 64 is a valid pass phrase. Spaces, non-ASCII bytes and empty text are
    // always refused.
    const struct {
        const char* text;
        bool name;
        bool pass;
    } cases[] = {
        {"Office_2-b", true, false},
        {"Office 2", false, false},
        {"", false, false},
        {"abcdefghijklmnopqrstuvwxyz0123", true, true},    // 30 characters
        {"abcdefghijklmnopqrstuvwxyz01234", false, true},  // 31
        {"pass-w0rd", true, true},
        {"abc1234", true, false},  // 7 characters
        {"abc12345", true, true},
        {"pass_word", true, false},
        {"caf\xc3\xa9-pass1", false, false},
        {"0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF", false, true},
        {"0123456789abcdef0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF", false, false},
        {"0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0", false, false},
        {"0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEg", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrovApp::IsValidNetworkName(c.text), c.name) << c.text;
        EXPECT_EQ(TrovApp::IsValidPassPhrase(c.text), c.pass) << c.text;
    }
    // CheckOwnNetworkName returns the id of the text to show, and 0 means the name is accepted.
    EXPECT_EQ(TrovApp::CheckOwnNetworkName("Quillora_easy_network"), TrovApp::kTextEasyNetworkName);
    EXPECT_EQ(TrovApp::CheckOwnNetworkName(""), TrovApp::kTextEnterNetworkName);
    EXPECT_EQ(TrovApp::CheckOwnNetworkName("Home"), 0u);
}

TEST(NetworkInputRules, EditFilterKeepsTheLastAcceptedText) {
    using TrovApp::EditRule;
    // FilterEditText returns the new text when every character fits the rule, and otherwise the
    // last accepted text. Empty text is accepted, which clears the field.
    const struct {
        EditRule rule;
        const char* text;
        const char* last;
        const char* kept;
    } cases[] = {
        {EditRule::Name, "Off ice", "Office", "Office"},
        {EditRule::Name, "Off_ice", "Office", "Off_ice"},
        {EditRule::Name, "", "Office", ""},
        {EditRule::PassPhrase, "pass_1", "pass1", "pass1"},
        {EditRule::PassPhrase, "pass-1", "pass1", "pass-1"},
        {EditRule::PassPhrase, "p\xc3\xa4ss", "p", "p"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrovApp::FilterEditText(c.rule, c.text, c.last), c.kept) << c.text;
}

TEST(NetworkInputRules, OwnNetworkIsReadOnlyWhenValid) {
    TrovTest::TempDir home;
    const std::string ini = home / "Misc.ini";
    // Name and pass phrase are checked separately. An invalid one reads back empty while the other
    // is kept, as with the easy network's own name in the second row.
    const struct {
        const char* name;
        const char* pass;
        const char* readName;
        const char* readPass;
    } cases[] = {
        {"Home", "secret-pass1", "Home", "secret-pass1"},
        {"Quillora_easy_network", "secret-pass1", "", "secret-pass1"},
        {"My Home", "short", "", ""},
    };
    // Each case overwrites both keys, so no earlier value survives into the next read.
    for (const auto& c : cases) {
        TrovUtil::CIniFile::WriteProfileString("MISC", "MYNET_SSID", c.name, ini);
        TrovUtil::CIniFile::WriteProfileString("MISC", "MYNET_PASSWORD", c.pass, ini);
        const TrovApp::OwnNetwork n = TrovApp::ReadOwnNetwork(ini);
        EXPECT_EQ(n.name, c.readName) << c.name;
        EXPECT_EQ(n.passPhrase, c.readPass) << c.pass;
    }
}

TEST(ConnectMethod, FromTheFirstSsidTheModeAndTheConnectionKind) {
    TrovUtil::CTextCatalogue::Instance().LoadDefault();
    // The method follows the first SSID's prefix and name together with the mode and software
    // type. No SSID or a "W_" SSID gives None, the easy network gives EasyNetwork, the stored own
    // network "Home" gives OwnNetwork, another name gives JoinNetwork, and mode 3 gives OtherMode.
    const struct {
        const char* ssid;  // null: no SSIDs
        uint32_t software;
        uint32_t mode;
        int method;
        const char* text;
    } cases[] = {
        {nullptr, 0, 0, TrovApp::kMethodNone, "No easy network"},
        {"W_Office", 0, 1, TrovApp::kMethodNone, "No easy network"},
        {"L_Quillora_easy_network", 0, 1, TrovApp::kMethodEasyNetwork, "Easy network"},
        {"L_Quillora_easy_network", 1, 0, TrovApp::kMethodEasyNetwork, "Easy network"},
        {"L_Home", 0, 0, TrovApp::kMethodOwnNetwork, "Home"},
        {"L_Office", 0, 1, TrovApp::kMethodJoinNetwork, "Office"},
        {"L_Office", 1, 0, TrovApp::kMethodJoinNetwork, "Office"},
        {"L_Office", 0, 3, TrovApp::kMethodOtherMode, "Unknown connection"},
    };
    for (const auto& c : cases) {
        // A fresh GlobalData for each case keeps every row independent of the rows before it.
        TrovGlobal::GlobalData g;
        g.nSoftwareType = c.software;
        g.nTrovMode = c.mode;
        if (c.ssid != nullptr) {
            TrovGlobal::SSIDInfo first;
            first.strSSID = c.ssid;
            g.vecTrovAPSSIDs.Set(std::vector<TrovGlobal::SSIDInfo>{first});
        }
        const TrovApp::ConnectMethodInfo info = TrovApp::GetConnectMethod(g);
        EXPECT_EQ(info.method, c.method) << (c.ssid ? c.ssid : "-");
        EXPECT_EQ(TrovApp::ConnectMethodText(g), c.text) << (c.ssid ? c.ssid : "-");
    }
}

}  // namespace

// The notices of a change: where it goes, and where it ended (the easy network's depends on
// whether this PC's device became its parent).
TEST(ConnectMethod, ChangeNotices) {
    using namespace TrovApp;
    // There is a start text id for each method, and None has 0, which means it has no start
    // notice.
    EXPECT_EQ(ConnectChangeStartText(kMethodEasyNetwork), 10514u);
    EXPECT_EQ(ConnectChangeStartText(kMethodOwnNetwork), 10512u);
    EXPECT_EQ(ConnectChangeStartText(kMethodJoinNetwork), 10513u);
    EXPECT_EQ(ConnectChangeStartText(kMethodNone), 0u);
    // The end text of the easy network differs between a device that became the parent (wired,
    // mode 0) and one that joined as a child or over Wi-Fi. OtherMode has no end text.
    const struct {
        int method;
        bool wifi;
        uint32_t mode;
        uint32_t text;
    } ends[] = {
        {kMethodEasyNetwork, false, 0, 10517},  // this device runs the easy network
        {kMethodEasyNetwork, false, 1, 10518},  // joined as a child
        {kMethodEasyNetwork, true, 0, 10518},   // joined over Wi-Fi
        {kMethodOwnNetwork, false, 0, 10515},  {kMethodJoinNetwork, true, 1, 10516},
        {kMethodNone, false, 1, 10511},        {kMethodOtherMode, false, 2, 0},
    };
    for (const auto& e : ends)
        EXPECT_EQ(ConnectChangeEndText(e.method, e.wifi, e.mode), e.text)
            << e.method << " " << e.wifi << " " << e.mode;
}
