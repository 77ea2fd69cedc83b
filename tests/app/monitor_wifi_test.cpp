// The connection monitor of a PC that reaches the device over Wi-Fi: when the PC has lost
// the device's address, its adapter is put back on the easy network's "L_" network (against
// the network manager test double on a private bus), and the addresses, mode and SSIDs are
// read again from the device simulator behind it; a refused connection is a plain notice.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "app/monitor/ConnectionMonitor.h"
#include "app/monitor/MonitorTexts.h"
#include "net/wlan/WlanApi.h"
#include "tests/app/support/MonitorFixture.h"
#include "tests/net/WlanBusFixture.h"
#include "util/config/HomeFolder.h"

namespace {

using TrovNet::CTrovWlanApi;

class MonitorWifiTest : public TrovTest::WlanBusFixture {
protected:
    void SetUp() override {
        WlanBusFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        TrovUtil::SetHomeFolder(m_home.path());
        m_timing.emplace(TrovTest::ShortMonitorTimings());
        std::string error;
        if (!m_net.Start(error)) {
            TROV_SKIP_OR_FAIL_IN_CI("cannot listen on port 80 of loopback (needs root): " + error);
        }
        // Over Wi-Fi this PC joins the parent device's own "L_" network.
        ASSERT_TRUE(m_net.Configure("mode=0\n"));
        m_adapters->Set({m_net.Adapter(true)});
        TrovNet::CGateway::SetAdapterSource(m_adapters);
    }
    void TearDown() override {
        if (m_monitor)
            m_monitor->Stop();
        m_monitor.reset();
        if (m_host && m_host->global.hWLan != nullptr)
            CTrovWlanApi::CloseWLanHandle(m_host->global.hWLan);
        TrovNet::SetGlobalDataPointer(nullptr);
        TrovNet::CGateway::SetAdapterSource(nullptr);
        TrovUtil::SetHomeFolder("");
        WlanBusFixture::TearDown();
    }

    // This PC has lost the device: no gateway, no address.
    void StartMonitor() {
        m_host = std::make_unique<TrovTest::TestMonitorHost>();
        TrovGlobal::GlobalData& g = m_host->global;
        g.nSoftwareType = 1;
        ASSERT_EQ(CTrovWlanApi::OpenWLanHandle(g.hWLan, m_address), 1);
        TrovNet::SetGlobalDataPointer(&g);
        m_monitor = std::make_unique<TrovApp::CConnectionMonitor>(*m_host);
        ASSERT_TRUE(m_monitor->Start());
    }

    TrovTest::TempDir m_home;
    std::optional<TrovUtil::ScopedTiming> m_timing;
    TrovTest::EasyNet m_net;
    std::shared_ptr<TrovTest::FakeAdapters> m_adapters = std::make_shared<TrovTest::FakeAdapters>();
    std::unique_ptr<TrovTest::TestMonitorHost> m_host;
    std::unique_ptr<TrovApp::CConnectionMonitor> m_monitor;
};

TEST_F(MonitorWifiTest, ReconnectsToTheEasyNetworkAndReadsTheDeviceAgain) {
    StartMock(R"({"aps": [{"ssid": "L_Quillora_easy_network", "strength": 80},
                          {"ssid": "Other", "strength": 60}],
                  "keys": {"L_Quillora_easy_network": "20406080"}})");
    StartMonitor();
    // This PC's new address moves peer server 1 there.
    ASSERT_TRUE(TrovTest::WaitUntil([&] { return !m_host->Restarts().empty(); }));
    m_monitor->Stop();
    EXPECT_EQ(m_host->Restarts(), std::vector<std::string>{m_net.ThisPc()});
    EXPECT_EQ(DeviceState(), "100 L_Quillora_easy_network\n");
    EXPECT_EQ(Profiles(),
              "L_Quillora_easy_network L_Quillora_easy_network 1 wpa-psk 0 rsn ccmp 20406080\n");
    const TrovGlobal::GlobalData& g = m_host->global;
    EXPECT_EQ(g.strGateway.Value(), m_net.Gateway());
    EXPECT_EQ(g.strLocalIP.Value(), m_net.ThisPc());
    EXPECT_EQ(g.nTrovMode.load(), 0u);
    EXPECT_EQ(g.strTrovAPIP.Value(), m_net.Gateway());
    const auto ssids = g.vecTrovAPSSIDs.Value();
    ASSERT_FALSE(ssids.empty());
    EXPECT_EQ(ssids.front().strSSID, "Child-AP");
    EXPECT_TRUE(m_host->events.messages.empty());
}

TEST_F(MonitorWifiTest, ARefusedConnectionIsAPlainNotice) {
    StartMock(R"({"aps": [{"ssid": "L_Quillora_easy_network", "strength": 80}],
                  "keys": {"L_Quillora_easy_network": "another-pass-phrase"}})");
    StartMonitor();
    ASSERT_TRUE(m_host->events.WaitFor([&] { return !m_host->events.messages.empty(); }));
    m_monitor->Stop();
    const TrovApp::UserMessage m = m_host->events.messages.front();
    EXPECT_EQ(m.captionId, TrovApp::kTextWifiReconnectCaption);
    EXPECT_EQ(m.textId, TrovApp::kTextWifiReconnectFailed);
    EXPECT_FALSE(m.error);
    EXPECT_EQ(m_host->global.strGateway.Value(), "");
    EXPECT_TRUE(m_host->Restarts().empty());
    EXPECT_EQ(DeviceState(), "30 -\n");
}

}  // namespace
