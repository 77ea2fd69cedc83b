// The device operations against the device simulator: what each one sends, what it reads
// back, the translation of authentication and encryption texts, and the reply rules.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "net/device/TrovNetApi.h"
#include "tests/net/SimFixture.h"
#include "tests/support/TempDir.h"
#include "util/config/HomeFolder.h"
#include "util/config/IniFile.h"
#include "util/config/Timing.h"

namespace TrovNet {
// Exposes the library's SSIDInfo2SSID_INFO step on its own, so its codes can be checked without a
// simulator.
class CTrovNetApiTestPeer {
public:
    static int Translate(const TrovGlobal::SSIDInfo& in, CHttpRequest::_struct_SSID_INFO& out) {
        return CTrovNetApi::SSIDInfo2SSID_INFO(in, out);
    }
};
}  // namespace TrovNet

namespace {

using TrovGlobal::SSIDInfo;
using TrovNet::CTrovNetApi;

// The brace order must match SSIDInfo's member order: channel, name, authentication, encryption,
// password.
TrovGlobal::SSIDInfo Ssid(const char* name, const char* auth, const char* enc,
                          const char* password = "pass phrase", int channel = 6) {
    return {channel, name, auth, enc, password};
}

TEST(SsidTranslationTest, AuthenticationAndEncryptionCodes) {
    struct Case {
        const char* auth;
        const char* enc;
        // ok is the expected return value. The two codes are checked only when ok is 1.
        int ok, authCode, encCode;
    };
    // The texts are matched exactly and case-sensitively: "wpa2" and "WPA2PSK" are refused, and
    // "TKIP+AES" without spaces is refused. With NONE, any encryption text gives codes 0/0. For
    // example, WPA2_MIXED with "TKIP + AES" gives auth 6 and enc 3.
    const Case cases[] = {
        {"NONE", "whatever", 1, 0, 0},
        {"NONE", "", 1, 0, 0},
        {"WEP", "WEP64", 1, 1, 1},
        {"WEP", "WEP128", 1, 1, 2},
        {"WEP", "AES", 0, 0, 0},
        {"WPA", "TKIP", 1, 2, 1},
        {"WPA2", "AES", 1, 4, 2},
        {"WPA2_MIXED", "TKIP + AES", 1, 6, 3},
        {"WPA2", "TKIP+AES", 0, 0, 0},
        {"WPA2", "WEP64", 0, 0, 0},
        {"WPA2PSK", "AES", 0, 0, 0},
        {"wpa2", "AES", 0, 0, 0},
        {"", "", 0, 0, 0},
    };
    for (const Case& c : cases) {
        TrovNet::CHttpRequest::_struct_SSID_INFO out;
        // Starts from 9, so a pass proves the translation writes format 0 itself.
        out.nFormat = 9;
        ASSERT_EQ(
            TrovNet::CTrovNetApiTestPeer::Translate(Ssid("net", c.auth, c.enc, "pw", 11), out),
            c.ok)
            << c.auth << "/" << c.enc;
        if (!c.ok)
            continue;
        EXPECT_EQ(out.nAuth, c.authCode) << c.auth;
        EXPECT_EQ(out.nEnc, c.encCode) << c.auth << "/" << c.enc;
        EXPECT_EQ(out.strSSID, "net");
        EXPECT_EQ(out.strPassword, "pw");
        EXPECT_EQ(out.nChannel, 11);
        EXPECT_EQ(out.nFormat, 0);
    }
}

// Adds helpers that talk to the simulator's control paths, and adds reading back what it received.
class DeviceApiTest : public TrovTest::DeviceSimTestBase {
protected:
    void SetState(const std::string& lines) {
        ASSERT_EQ(TrovTest::SimControl(m_host, "POST", "/_sim/state", lines), "ok\n");
    }
    std::string LastBody() {
        const auto requests = TrovTest::SimRequests(m_host);
        if (requests.empty())
            return "<none>";
        return requests.back().substr(requests.back().find("\r\n\r\n") + 4);
    }
    size_t RequestCount() { return TrovTest::SimRequests(m_host).size(); }
    void Fault(const std::string& form) { ASSERT_TRUE(TrovTest::SimFault(m_host, form)); }
    // The XML is sent as hex so its characters survive inside the form value. The simulator then
    // replies with exactly this body.
    void ReplyWith(const std::string& xml) { Fault("action=body&bodyhex=" + TrovTest::Hex(xml)); }
};

TEST_F(DeviceApiTest, ModeRoundTrip) {
    unsigned mode = 99;
    // Starting from 99 shows that the call wrote the simulator's initial mode of 0.
    ASSERT_EQ(CTrovNetApi::GetTrovMode(m_host, mode), 1);
    EXPECT_EQ(mode, 0u);
    ASSERT_EQ(CTrovNetApi::SetTrovMode(m_host, 1), 1);
    EXPECT_EQ(LastBody(), "mode=1");
    ASSERT_EQ(CTrovNetApi::GetTrovMode(m_host, mode), 1);
    EXPECT_EQ(mode, 1u);
}

TEST_F(DeviceApiTest, ModeReplyIsReadFromAnyRootElement) {
    ReplyWith("<answer><status>0</status><mode>2</mode></answer>");
    unsigned mode = 0;
    EXPECT_EQ(CTrovNetApi::GetTrovMode(m_host, mode), 1);
    EXPECT_EQ(mode, 2u);
    // Other operations insist on "response".
    ReplyWith("<answer><status>0</status><rssi>2</rssi></answer>");
    unsigned rssi = 7;
    EXPECT_EQ(CTrovNetApi::GetAPRssi(m_host, rssi), 0);
    EXPECT_EQ(rssi, 7u);
}

TEST_F(DeviceApiTest, SettingsWaitForTheDeviceToSettle) {
    // Changes the timing set up by the fixture's ScopedTiming, only for this test.
    TrovUtil::Timings().deviceSettleWaitMs = 150;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(CTrovNetApi::EnableRadio(m_host, 0), 1);
    // A setting call must take at least the 150 ms settle wait before it returns.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
}

TEST_F(DeviceApiTest, SsidsRoundTripThroughTheDeviceCodes) {
    const std::vector<SSIDInfo> ssids = {
        Ssid("Home", "WPA2", "AES", "secret one", 1), Ssid("Guest", "NONE", "ignored", "", 6),
        Ssid("Old", "WEP", "WEP128", "0123456789abc", 11), Ssid("Fourth", "WPA", "TKIP")};
    ASSERT_EQ(CTrovNetApi::SetTrovAPSSIDs(m_host, ssids), 1);
    // Four SSIDs are passed, but the body is expected to hold only the first three groups,
    // numbered 1 to 3.
    EXPECT_EQ(LastBody(),
              "ssidno_1=Home&password_1=secret one&channel_1=1&auth_1=4&enc_1=2&format_1=0&"
              "ssidno_2=Guest&password_2=&channel_2=6&auth_2=0&enc_2=0&format_2=0&"
              "ssidno_3=Old&password_3=0123456789abc&channel_3=11&auth_3=1&enc_3=2&format_3=0");

    std::vector<SSIDInfo> read = {Ssid("kept", "NONE", "")};  // the list is appended to
    ASSERT_EQ(CTrovNetApi::GetTrovAPSSIDs(m_host, read), 1);
    // One kept entry plus the three SSIDs stored on the device.
    ASSERT_EQ(read.size(), 4u);
    EXPECT_EQ(read[0].strSSID, "kept");
    EXPECT_EQ(read[1].strSSID, "Home");
    EXPECT_EQ(read[1].nChannel, 1);
    EXPECT_EQ(read[1].strAuthentication, "WPA2");
    EXPECT_EQ(read[1].strEncryption, "AES");
    EXPECT_EQ(read[1].strPassword, "secret one");
    EXPECT_EQ(read[3].strSSID, "Old");
    EXPECT_EQ(read[3].strEncryption, "WEP128");
}

TEST_F(DeviceApiTest, EmptySsidSendsNoGroupAndBadTextSendsNothing) {
    ASSERT_EQ(CTrovNetApi::SetTrovAPSSIDs(
                  m_host, {Ssid("", "NONE", ""), Ssid("Two", "WPA2_MIXED", "TKIP + AES")}),
              1);
    // The empty SSID is skipped, but its slot number is kept, so the second entry is still sent as
    // group 2.
    EXPECT_EQ(LastBody(),
              "ssidno_2=Two&password_2=pass phrase&channel_2=6&auth_2=6&enc_2=3&format_2=0");
    // A refused text anywhere in the list must stop the whole call before any request, even though
    // entry A alone is valid.
    const size_t before = RequestCount();
    EXPECT_EQ(CTrovNetApi::SetTrovAPSSIDs(m_host,
                                          {Ssid("A", "WPA2", "AES"), Ssid("B", "WPA2PSK", "AES")}),
              0);
    EXPECT_EQ(CTrovNetApi::ConnectToAP(m_host, Ssid("", "NONE", "")), 0);
    EXPECT_EQ(CTrovNetApi::ConnectToAP(m_host, Ssid("Up", "WEP", "TKIP")), 0);
    EXPECT_EQ(RequestCount(), before);
}

TEST_F(DeviceApiTest, ConnectToApSendsTheLinkRequest) {
    ASSERT_EQ(CTrovNetApi::ConnectToAP(m_host, Ssid("Upstream", "WPA", "TKIP + AES", "pw")), 1);
    EXPECT_EQ(LastBody(), "ssid=Upstream&password=pw&auth=2&enc=3");
    // The simulator's state dump shows the upstream link as "wanlink=<ssid>".
    EXPECT_NE(TrovTest::SimControl(m_host, "GET", "/_sim/state").find("wanlink=Upstream"),
              std::string::npos);
}

TEST_F(DeviceApiTest, RadioSignalSurveyAndName) {
    // Survey lines are "signal:name". The entries include an empty name and a non-ASCII name,
    // which the read is expected to drop.
    SetState(
        "rssi=57\nsurvey=40:Cafe\nsurvey=12:\nsurvey=30:Caf\xc3\xa9\nsurvey=55:Lab 2\n"
        "name=QL-200\nversion=2.10\n");
    int radio = -1;
    ASSERT_EQ(CTrovNetApi::EnableRadio(m_host, 0), 1);
    EXPECT_EQ(LastBody(), "switch=0");
    ASSERT_EQ(CTrovNetApi::GetRadioStatus(m_host, radio), 1);
    EXPECT_EQ(radio, 0);
    unsigned rssi = 0;
    ASSERT_EQ(CTrovNetApi::GetAPRssi(m_host, rssi), 1);
    EXPECT_EQ(rssi, 57u);
    std::vector<TrovGlobal::SSIDInfo2> survey;
    ASSERT_EQ(CTrovNetApi::GetSSIDList(m_host, survey), 1);
    ASSERT_EQ(survey.size(), 2u);  // the empty and the non-ASCII names are dropped
    EXPECT_EQ(survey[0].strSSID, "Cafe");
    EXPECT_EQ(survey[0].nSignal, 40);
    EXPECT_EQ(survey[1].strSSID, "Lab 2");
    TrovGlobal::TrovName name;
    ASSERT_EQ(CTrovNetApi::GetTrovName(m_host, name), 1);
    EXPECT_EQ(name.strName, "QL-200");
    EXPECT_EQ(name.strVersion, "2.10");
}

TEST_F(DeviceApiTest, RadioTextOtherThanZeroMeansOn) {
    // A missing radio element also counts as on. Only the text "0" means off.
    const std::pair<const char*, int> cases[] = {
        {"<radio>1</radio>", 1}, {"<radio>on</radio>", 1}, {"", 1}, {"<radio>0</radio>", 0}};
    for (const auto& [element, expected] : cases) {
        ReplyWith(std::string("<response><status>0</status>") + element + "</response>");
        int on = -1;
        ASSERT_EQ(CTrovNetApi::GetRadioStatus(m_host, on), 1) << element;
        EXPECT_EQ(on, expected) << element;
    }
}

// Whatever goes wrong, the operation gives 0 and leaves its output alone.
TEST_F(DeviceApiTest, FailuresLeaveOutputsUntouched) {
    // The cases are: device status 1, HTTP 401, an unreadable reply, an unclosed response, a
    // missing status, a status with a leading space, and a byte that is not valid text.
    const std::string faults[] = {
        "action=devstatus&value=1",
        "action=status&value=401",
        "action=garbage",
        "action=body&bodyhex=" + TrovTest::Hex("<response><status>0</status><name>x</name>"),
        "action=body&bodyhex=" + TrovTest::Hex("<response><name>x</name></response>"),
        "action=body&bodyhex=" + TrovTest::Hex("<response><status> 0</status></response>"),
        "action=body&bodyhex=" + TrovTest::Hex("<response><status>0</status>\xff</response>"),
    };
    for (const std::string& f : faults) {
        Fault(f);
        TrovGlobal::TrovName name{"before", "1"};
        EXPECT_EQ(CTrovNetApi::GetTrovName(m_host, name), 0) << f;
        EXPECT_EQ(name.strName, "before") << f;
    }
    // A device status of 3 must also make a set operation return 0.
    Fault("action=devstatus&value=3");
    EXPECT_EQ(CTrovNetApi::SetTrovMode(m_host, 1), 0);
}

TEST_F(DeviceApiTest, WrongCredentialSettingIsRefused) {
    // Writes a wrong device password into the test's own home folder. The fixture's SetUp pointed
    // the home folder at a temporary directory, so nothing outside the test changes.
    TrovUtil::CIniFile::WriteProfileString("MISC", "DEVICE_PASSWORD", "wrong",
                                           TrovUtil::MiscIniPath());
    unsigned mode = 5;
    EXPECT_EQ(CTrovNetApi::GetTrovMode(m_host, mode), 0);
    EXPECT_EQ(mode, 5u);
}

TEST_F(DeviceApiTest, DocumentTypeDeclarationsAreNotFollowed) {
    const std::string secret = m_home / "secret.txt";
    TrovTest::WriteFile(secret, "top secret");
    ReplyWith("<!DOCTYPE response [<!ENTITY x SYSTEM \"file://" + secret +
              "\"><!ENTITY y \"expanded\">]>"
              "<response><status>0</status><name>&x;&y;</name><version>v</version></response>");
    TrovGlobal::TrovName name;
    // The return value is not checked. The test only checks that neither the file text nor the
    // declared entity text reaches the name.
    CTrovNetApi::GetTrovName(m_host, name);
    EXPECT_EQ(name.strName.find("top secret"), std::string::npos);
    EXPECT_EQ(name.strName.find("expanded"), std::string::npos);
}

}  // namespace
