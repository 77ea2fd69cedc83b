// The signal level this PC reports over Wi-Fi, read from the network manager test double on a
// private bus: the scan entry of the device's first SSID (also while connected to it), its
// quality halved as the scan list reports it; no entry gives 0.
#include <gtest/gtest.h>

#include "app/member/SignalLevel.h"
#include "core/protocol/SharedRecords.h"
#include "shared/GlobalData.h"
#include "shared/SSIDInfo.h"
#include "tests/net/WlanBusFixture.h"

namespace {

class SignalLevelNm : public TrovTest::WlanBusFixture {
protected:
    void SetUp() override {
        WlanBusFixture::SetUp();
        m_saved = TrovCore::GetGlobalDataPointer();
    }
    void TearDown() override {
        TrovApp::SetWifiSignalSource(nullptr);
        TrovCore::SetGlobalDataPointer(m_saved);
        WlanBusFixture::TearDown();
    }
    void UseDevice(const std::string& ssid) {
        m_global.nSoftwareType = 1;
        TrovGlobal::SSIDInfo info;
        info.strSSID = ssid;
        m_global.vecTrovAPSSIDs.Set(std::vector<TrovGlobal::SSIDInfo>{info});
        TrovCore::SetGlobalDataPointer(&m_global);
    }
    TrovGlobal::GlobalData m_global;
    TrovGlobal::GlobalData* m_saved = nullptr;
};

TEST_F(SignalLevelNm, TheDevicesNetworkFromTheScan) {
    StartMock(R"({"aps": [{"ssid": "L_Quillora_easy_network", "strength": 74},
                          {"ssid": "Other", "strength": 100}],
                  "profiles": ["L_Quillora_easy_network"], "active": "L_Quillora_easy_network"})");
    UseDevice("L_Quillora_easy_network");
    EXPECT_EQ(TrovApp::GetSignalLevel(), 0);  // no source yet
    ASSERT_TRUE(TrovApp::UseNetworkManagerSignal(m_address));
    EXPECT_EQ(TrovApp::GetSignalLevel(), 3);  // 74 halved is 37
    UseDevice("Missing");
    EXPECT_EQ(TrovApp::GetSignalLevel(), 0);
}

TEST_F(SignalLevelNm, NoNetworkManagerNoSource) {
    EXPECT_FALSE(TrovApp::UseNetworkManagerSignal("unix:path=" + (m_dir / "none")));
}

}  // namespace
