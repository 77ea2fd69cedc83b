// The Wi-Fi service check, the interface list and the scan filter, against the network
// manager test double on a private bus.
#include <gtest/gtest.h>

#include "net/wlan/WlanApi.h"
#include "tests/net/WlanBusFixture.h"

using TrovNet::CTrovWlanApi;

namespace {

// Each test holds at most one WLAN handle in m_handle; the fixture closes it so a test that ends
// early through a failed ASSERT still releases it.
class WlanScanTest : public TrovTest::WlanBusFixture {
protected:
    void TearDown() override {
        // Closed before the base fixture tears down, while the bus it was opened on still exists;
        // null means no open succeeded.
        if (m_handle != nullptr) CTrovWlanApi::CloseWLanHandle(m_handle);
        WlanBusFixture::TearDown();
    }
    void* m_handle = nullptr;
};

TEST_F(WlanScanTest, ServiceCheckFollowsTheDaemonOnTheBus) {
    EXPECT_EQ(CTrovWlanApi::IsWLanServiceRunning(m_address), 0);
    StartMock("{}");
    EXPECT_EQ(CTrovWlanApi::IsWLanServiceRunning(m_address), 1);
    // A handle opened while the daemon runs notices it going away.
    ASSERT_EQ(CTrovWlanApi::OpenWLanHandle(m_handle, m_address), 1);
    // Stopping the mock after the open shows the handle notices: the service check reports 0 and
    // the interface lookup on that handle fails.
    StopMock();
    EXPECT_EQ(CTrovWlanApi::IsWLanServiceRunning(m_address), 0);
    TrovNet::WlanGuid guid{};
    EXPECT_EQ(CTrovWlanApi::GetWLanInterfaceGuid(m_handle, guid), 0);
}

TEST_F(WlanScanTest, NoBusAtAllIsNotRunning) {
    // The socket paths lie in the fixture's folder but are never created, so both calls get no
    // connection and report 0.
    EXPECT_EQ(CTrovWlanApi::IsWLanServiceRunning("unix:path=" + (m_dir / "no-such-socket")), 0);
    EXPECT_EQ(CTrovWlanApi::OpenWLanHandle(m_handle, "unix:path=" + (m_dir / "none")), 0);
}

TEST_F(WlanScanTest, ListsOnlyNewNetworksWithHalvedSignal) {
    // Signals are halved with integer division: 99 gives 49, 1 gives 0, 100 gives 50. The second
    // Home is dropped and the first one's 99 kept; Saved and Conn are profiled, and the empty SSID
    // is hidden.
    StartMock(R"({"aps": [{"ssid": "Home", "strength": 99}, {"ssid": "Saved", "strength": 40},
                          {"ssid": "Conn", "strength": 80}, {"ssid": "Weak", "strength": 1},
                          {"ssid": "Home", "strength": 60}, {"ssid": "", "strength": 70},
                          {"ssid": "Full", "strength": 100}],
                  "profiles": ["Saved", "Conn"], "active": "Conn"})");
    ASSERT_EQ(CTrovWlanApi::OpenWLanHandle(m_handle, m_address), 1);

    std::vector<TrovNet::WlanInterface> ifaces;
    ASSERT_EQ(CTrovWlanApi::EnumWLanInterfaces(m_handle, ifaces), 1);
    ASSERT_EQ(ifaces.size(), 1u);
    EXPECT_EQ(ifaces[0].name, "wlan0");
    EXPECT_TRUE(ifaces[0].connected);
    TrovNet::WlanGuid guid{};
    ASSERT_EQ(CTrovWlanApi::GetWLanInterfaceGuid(m_handle, guid), 1);
    EXPECT_EQ(TrovNet::WlanNameFromGuid(guid), "wlan0");

    // The list is appended to; connected and profiled networks, duplicates and hidden
    // networks do not appear.
    std::vector<TrovGlobal::SSIDInfo2> list(1);
    list[0].strSSID = "kept";
    ASSERT_EQ(CTrovWlanApi::GetSSIDList(m_handle, guid, list), 1);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].strSSID, "kept");
    EXPECT_EQ(list[1].strSSID, "Home");
    EXPECT_EQ(list[1].nSignal, 49);
    EXPECT_EQ(list[2].strSSID, "Weak");
    EXPECT_EQ(list[2].nSignal, 0);
    EXPECT_EQ(list[3].strSSID, "Full");
    EXPECT_EQ(list[3].nSignal, 50);
}

TEST_F(WlanScanTest, WithoutWifiDeviceThereIsNoInterfaceAndAnEmptyScan) {
    StartMock(R"({"no_device": true})");
    ASSERT_EQ(CTrovWlanApi::OpenWLanHandle(m_handle, m_address), 1);
    TrovNet::WlanGuid guid{};
    EXPECT_EQ(CTrovWlanApi::GetWLanInterfaceGuid(m_handle, guid), 0);
    std::vector<TrovGlobal::SSIDInfo2> list;
    // With no device the GUID lookup fails, yet a scan for a GUID built from the name wlan0 still
    // succeeds and adds nothing.
    EXPECT_EQ(CTrovWlanApi::GetSSIDList(m_handle, TrovNet::WlanGuidFromName("wlan0"), list), 1);
    EXPECT_TRUE(list.empty());
}

TEST(WlanHandleTest, ClosingAnEmptyHandleSucceeds) {
    // A null handle closes with result 1 but cannot answer a lookup.
    EXPECT_EQ(CTrovWlanApi::CloseWLanHandle(nullptr), 1);
    TrovNet::WlanGuid guid{};
    EXPECT_EQ(CTrovWlanApi::GetWLanInterfaceGuid(nullptr, guid), 0);
}

}  // namespace
