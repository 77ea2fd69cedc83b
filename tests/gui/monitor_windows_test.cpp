// The connection monitor's windows in the program: the lost-parent question and its
// confirmation as the dialog asker shows them, and the waiting window the monitor's texts
// open and close, whose Cancel brings the question back. The monitor runs for real against
// two device simulators on loopback (port 80: root, as in the monitor's own tests).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <optional>

#include "app/gui/DialogAsker.h"
#include "app/gui/GuiText.h"
#include "app/gui/MonitorWindow.h"
#include "app/gui/SessionBridge.h"
#include "app/monitor/ConnectionMonitor.h"
#include "app/monitor/EasyNetwork.h"
#include "app/monitor/MonitorTexts.h"
#include "tests/app/support/MonitorFixture.h"
#include "tests/gui/support/DialogDriver.h"
#include "tests/gui/support/GuiWait.h"
#include "tests/support/SkipOrFail.h"
#include "tests/support/TempDir.h"
#include "util/config/HomeFolder.h"

namespace {

using TrovTest::CountCalls;

// The monitor's host as the program gives it: questions go to the dialog asker, events to
// the bridge (and a recorder for the test's waits).
class GuiMonitorHost : public TrovApp::IMonitorHost {
public:
    GuiMonitorHost(TrovGui::CDialogAsker& asker, TrovGui::CSessionBridge& bridge) : m_asker(asker) {
        events.AddObserver(&bridge);
        events.AddObserver(&recorder);
    }
    TrovGlobal::GlobalData& Global() override { return global; }
    TrovApp::IServiceSender& Service() override { return sender; }
    TrovApp::IAskUser* Asker() override { return &m_asker; }
    TrovApp::ISessionObserver& Events() override { return events; }
    uint32_t PeerPort() override { return TrovGlobal::PROTOCOL_PORT; }
    TrovApp::CModeChangeSlots& ModeChangeSlots() override { return slotList; }
    bool RestartServer1(const std::string&) override { return true; }

    TrovGlobal::GlobalData global;
    TrovApp::CRecordingSender sender;
    TrovApp::CObserverList events;
    TrovTest::RecordingObserver recorder;
    TrovApp::CModeChangeSlots slotList;

private:
    TrovGui::CDialogAsker& m_asker;
};

class MonitorWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        TrovUtil::SetHomeFolder(m_home.path());
        m_timing.emplace(TrovTest::ShortMonitorTimings());
        std::string error;
        if (!m_net.Start(error)) {
            TROV_SKIP_OR_FAIL_IN_CI("cannot listen on port 80 of loopback (needs root): " + error);
        }
        ASSERT_TRUE(m_net.Configure());
        m_adapters->Set({m_net.Adapter(false)});
        TrovNet::CGateway::SetAdapterSource(m_adapters);
        m_host = std::make_unique<GuiMonitorHost>(m_asker, m_bridge);
        TrovGlobal::GlobalData& g = m_host->global;
        m_net.FillGlobal(g);
        TrovNet::SetGlobalDataPointer(&g);
        m_monitor = std::make_unique<TrovApp::CConnectionMonitor>(*m_host);
        m_window = std::make_unique<TrovGui::CMonitorWindow>(
            m_bridge, [this] { m_monitor->CancelWaiting(); });
    }
    void TearDown() override {
        if (m_monitor)
            m_monitor->Stop();
        m_monitor.reset();
        m_window.reset();
        TrovNet::SetGlobalDataPointer(nullptr);
        TrovNet::CGateway::SetAdapterSource(nullptr);
        TrovUtil::SetHomeFolder("");
    }

    TrovTest::TempDir m_home;
    std::optional<TrovUtil::ScopedTiming> m_timing;
    TrovTest::EasyNet m_net;
    std::shared_ptr<TrovTest::FakeAdapters> m_adapters = std::make_shared<TrovTest::FakeAdapters>();
    TrovGui::CDialogAsker m_asker;
    TrovGui::CSessionBridge m_bridge;
    std::unique_ptr<GuiMonitorHost> m_host;
    std::unique_ptr<TrovApp::CConnectionMonitor> m_monitor;
    std::unique_ptr<TrovGui::CMonitorWindow> m_window;
};

// The parent's PC never answers (nothing listens at 127.N.1.100): the question comes, Wait
// opens the waiting window, its Cancel closes it and brings the question back, and switching
// off (confirmed) turns the device's radio off and ends the monitor.
TEST_F(MonitorWindowsTest, WaitThenCancelThenSwitchOff) {
    // Looks are far apart, so only the cancel ends the wait.
    TrovUtil::Timings().monitorWaitRoundMs = 600000;
    TrovTest::AnswerNextDialog("Wait");
    ASSERT_TRUE(m_monitor->Start());
    TROV_WAIT_TRUE(m_window->isVisible(), 30000);
    EXPECT_EQ(m_window->TextId(), TrovApp::kTextWaitingForParent);
    EXPECT_EQ(m_window->findChild<QLabel*>("text")->text(),
              TrovGui::UiText(TrovApp::kTextWaitingForParent));
    auto* cancel = m_window->findChild<QPushButton*>("cancel");
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(cancel->isEnabled());

    // The question comes again; this time switch off, and confirm.
    TrovTest::OnNextDialog([](QWidget* modal) {
        auto* off = modal->findChild<QAbstractButton*>("SwitchOff");
        ASSERT_NE(off, nullptr);
        off->click();
        TrovTest::AnswerNextDialog("Yes");
    });
    cancel->click();
    TROV_WAIT_TRUE(!m_window->isVisible(), 30000);
    TROV_WAIT_TRUE(!m_monitor->IsRunning(), 30000);
    EXPECT_EQ(CountCalls(m_net.ChildCalls(), "RADIO_ONOFF_SET switch=0"), 1u);
    EXPECT_TRUE(m_host->global.vecTrovAPSSIDs.Value().empty());
}

// The window follows the monitor's texts: taking over cannot be cancelled, the other steps
// can, and text 0 closes it. Escape acts as Cancel only where Cancel is offered.
TEST_F(MonitorWindowsTest, FollowsTheMonitorsTexts) {
    int cancels = 0;
    TrovGui::CMonitorWindow window(m_bridge, [&] { ++cancels; });
    auto* cancel = window.findChild<QPushButton*>("cancel");
    const struct {
        uint32_t text;
        bool cancellable;
    } steps[] = {{TrovApp::kTextWaitingForParent, true},
                 {TrovApp::kTextTakingOver, false},
                 {TrovApp::kTextRejoining, true},
                 {TrovApp::kTextRelinking, true}};
    for (const auto& s : steps) {
        m_host->events.OnMonitorProgress(s.text);  // from "the monitor", through the bridge
        TROV_WAIT_EQ(window.TextId(), s.text, 5000);
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(cancel->isEnabled(), s.cancellable) << s.text;
        const int before = cancels;
        QTest::keyClick(&window, Qt::Key_Escape);
        EXPECT_EQ(cancels, before + (s.cancellable ? 1 : 0)) << s.text;
        EXPECT_FALSE(cancel->isEnabled());  // until the monitor's next text
    }
    m_host->events.OnMonitorProgress(TrovApp::kMonitorWindowClosed);
    TROV_WAIT_TRUE(!window.isVisible(), 5000);
}

}  // namespace
