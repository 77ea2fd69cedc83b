// Storing a Wi-Fi profile, connecting with it and the outcomes of failed attempts,
// disconnecting and deleting profiles, against the network manager test double.
#include <gtest/gtest.h>


#include "net/wlan/WlanApi.h"
#include "tests/net/WlanBusFixture.h"
#include "util/log/Logger.h"

using TrovNet::CTrovWlanApi;

namespace {

TrovGlobal::SSIDInfo Wpa2(const std::string& ssid, const std::string& passphrase) {
    TrovGlobal::SSIDInfo info;
    info.strSSID = ssid;
    info.strAuthentication = "WPA2PSK";
    info.strEncryption = "AES";
    info.strPassword = passphrase;
    return info;
}

class WlanConnectTest : public TrovTest::WlanBusFixture {
protected:
    void Open(const std::string& json) {
        StartMock(json);
        ASSERT_EQ(CTrovWlanApi::OpenWLanHandle(m_handle, m_address), 1);
        ASSERT_EQ(CTrovWlanApi::GetWLanInterfaceGuid(m_handle, m_guid), 1);
    }
    void TearDown() override {
        if (m_handle != nullptr) CTrovWlanApi::CloseWLanHandle(m_handle);
        WlanBusFixture::TearDown();
    }
    void* m_handle = nullptr;
    TrovNet::WlanGuid m_guid{};
};

TEST_F(WlanConnectTest, StoresAWpa2ProfileAndConnects) {
    Open(R"({"aps": [{"ssid": "Dev-1", "strength": 80}, {"ssid": "Conn", "strength": 50}],
             "profiles": ["Conn"], "active": "Conn", "keys": {"Dev-1": "right_pass-1"}})");
    // Storing disconnects first.
    ASSERT_EQ(CTrovWlanApi::SetProfile(m_handle, m_guid, Wpa2("Dev-1", "right_pass-1")), 1);
    EXPECT_EQ(DeviceState(), "30 -\n");
    // The pass phrase is handed to the daemon, which keeps it (flag 0: owned by the system).
    EXPECT_EQ(Profiles(),
              "Conn Conn 1 wpa-psk 0 - - stored-pass-phrase\n"
              "Dev-1 Dev-1 1 wpa-psk 0 rsn ccmp right_pass-1\n");

    int failed = 0;
    EXPECT_EQ(CTrovWlanApi::ConnectToAP(m_handle, m_guid, Wpa2("Dev-1", ""), failed), 1);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(DeviceState(), "100 Dev-1\n");
    std::vector<TrovGlobal::SSIDInfo2> list;
    ASSERT_EQ(CTrovWlanApi::GetSSIDList(m_handle, m_guid, list), 1);
    EXPECT_TRUE(list.empty());
}

TEST_F(WlanConnectTest, StoringReplacesAProfileOfTheSameName) {
    Open(R"({"aps": [{"ssid": "Dev", "strength": 80}], "profiles": ["Dev"]})");
    ASSERT_EQ(CTrovWlanApi::SetProfile(m_handle, m_guid, Wpa2("Dev", "new-pass-phrase")), 1);
    EXPECT_EQ(Profiles(), "Dev Dev 1 wpa-psk 0 rsn ccmp new-pass-phrase\n");
}

TEST_F(WlanConnectTest, RefusedProfilesChangeNothing) {
    Open(R"({"aps": [{"ssid": "Conn", "strength": 50}], "profiles": ["Conn"], "active": "Conn"})");
    const std::string before = Profiles();
    TrovGlobal::SSIDInfo wep = Wpa2("Dev", "abcdefgh");
    wep.strAuthentication = "WEP";
    struct Case {
        const char* what;
        TrovGlobal::SSIDInfo info;
    } cases[] = {
        {"empty SSID (and no disconnect)", Wpa2("", "abcdefgh")},
        {"pass phrase too short", Wpa2("Dev", "short")},
        {"keyword without a setting", wep},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CTrovWlanApi::SetProfile(m_handle, m_guid, c.info), 0) << c.what;
        if (c.info.strSSID.empty()) {
            EXPECT_EQ(DeviceState(), "100 Conn\n") << c.what;
        }
    }
    EXPECT_EQ(Profiles(), before);
}

TEST_F(WlanConnectTest, FailedAttemptsSetTheFailedFlag) {
    struct Case {
        const char* what;
        const char* json;
        const char* ssid;
        int expectFailed;
        const char* deviceAfter;
    } cases[] = {
        {"wrong key",
         R"({"aps": [{"ssid": "Dev", "strength": 80}], "profiles": ["Dev"],
             "keys": {"Dev": "the-right-one"}})",
         "Dev", 1, "30 -\n"},
        {"out of reach",
         R"({"aps": [{"ssid": "Other", "strength": 80}], "profiles": ["Gone"]})", "Gone", 1,
         "30 -\n"},
        {"another profile joins",
         R"({"aps": [{"ssid": "Want", "strength": 80}, {"ssid": "Other", "strength": 70}],
             "profiles": ["Want", "Other"], "joins_instead": {"Want": "Other"}})",
         "Want", 1, "100 Other\n"},
        {"never completes",
         R"({"aps": [{"ssid": "Slow", "strength": 80}], "profiles": ["Slow"],
             "stalls": ["Slow"]})",
         "Slow", 1, "50 Slow\n"},
        {"no profile: refused, flag unchanged",
         R"({"aps": [{"ssid": "Bare", "strength": 80}]})", "Bare", 0, "30 -\n"},
        {"SSID longer than 32 bytes",
         R"({"aps": [{"ssid": "Dev", "strength": 80}], "profiles": ["Dev"]})",
         "0123456789012345678901234567890123", 1, "30 -\n"},
    };
    const int64_t limitMs = 1500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open(c.json);
        int failed = 0;
        EXPECT_EQ(CTrovWlanApi::ConnectToAP(m_handle, m_guid, Wpa2(c.ssid, ""), failed, limitMs),
                  0);
        EXPECT_EQ(failed, c.expectFailed);
        EXPECT_EQ(DeviceState(), c.deviceAfter);
        // (The attempt that never completes ends by the time limit: its device is still
        // activating, as the table's device state shows.)
        CTrovWlanApi::CloseWLanHandle(m_handle);
        m_handle = nullptr;
        StopMock();
    }
}

TEST_F(WlanConnectTest, WrongKeyKeepsThePassPhraseOutOfTheLog) {
    const std::string log = m_dir / "trov.log";
    ASSERT_GE(TrovUtil::Logger::LogFileOpen(log), 0);
    Open(R"({"aps": [{"ssid": "Dev", "strength": 80}], "keys": {"Dev": "the-right-one"}})");
    ASSERT_EQ(CTrovWlanApi::SetProfile(m_handle, m_guid, Wpa2("Dev", "Secret-Typo-42")), 1);
    int failed = 0;
    EXPECT_EQ(CTrovWlanApi::ConnectToAP(m_handle, m_guid, Wpa2("Dev", "Secret-Typo-42"), failed),
              0);
    EXPECT_EQ(failed, 1);
    TrovUtil::Logger::LogFileClose();
    const std::string text = TrovTest::ReadFile(log);
    EXPECT_NE(text.find("connect Dev"), std::string::npos);
    EXPECT_EQ(text.find("Secret-Typo-42"), std::string::npos);
}

TEST_F(WlanConnectTest, DisconnectEndsTheConnectionAndIsIdempotent) {
    Open(R"({"aps": [{"ssid": "Conn", "strength": 50}], "profiles": ["Conn"], "active": "Conn"})");
    EXPECT_EQ(CTrovWlanApi::DisconnectFromAP(m_handle, m_guid), 1);
    EXPECT_EQ(DeviceState(), "30 -\n");
    EXPECT_EQ(CTrovWlanApi::DisconnectFromAP(m_handle, m_guid), 1);
    EXPECT_EQ(CTrovWlanApi::DisconnectFromAP(m_handle, TrovNet::WlanGuidFromName("wlan9")), 0);
}

TEST_F(WlanConnectTest, DeleteProfileRemovesItOnce) {
    Open(R"({"aps": [{"ssid": "Saved", "strength": 64}], "profiles": ["Saved", "Keep"]})");
    std::vector<TrovGlobal::SSIDInfo2> list;
    ASSERT_EQ(CTrovWlanApi::GetSSIDList(m_handle, m_guid, list), 1);
    EXPECT_TRUE(list.empty());

    EXPECT_EQ(CTrovWlanApi::DeleteProfile(m_handle, m_guid, "Saved"), 1);
    EXPECT_EQ(Profiles(), "Keep Keep 1 wpa-psk 0 - - stored-pass-phrase\n");
    EXPECT_EQ(CTrovWlanApi::DeleteProfile(m_handle, m_guid, "Saved"), 0);
    // Without its profile the network is offered again.
    ASSERT_EQ(CTrovWlanApi::GetSSIDList(m_handle, m_guid, list), 1);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].strSSID, "Saved");
    EXPECT_EQ(list[0].nSignal, 32);
}

}  // namespace
