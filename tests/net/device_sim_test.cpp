// The device simulator is as strict as the device: every body outside a CGI program's form,
// and a credential that is not padded Base64, is refused (and the reason logged), while
// every body our client builds is accepted.
#include <gtest/gtest.h>

#include <optional>

#include "net/device/TrovNetApi.h"
#include "tests/net/SimFixture.h"
#include "tests/support/TempDir.h"
#include "util/config/HomeFolder.h"
#include "util/config/Timing.h"

namespace {

using TrovGlobal::SSIDInfo;
using TrovNet::CTrovNetApi;

// Default Authorization value for Post: the Basic scheme over the padded Base64 of user and
// password, built with the client's own encoder so the test and the client agree on the exact
// bytes.
const std::string kCredential = "Basic " + TrovNet::CHttpRequest::Base64Encode("guest:lq3vbn7x");

// The inherited m_host is the simulator's address; these helpers talk to it directly rather than
// through CTrovNetApi, so malformed bodies and headers reach the device exactly as written.
class DeviceSimTest : public TrovTest::DeviceSimTestBase {
protected:
    // POSTs these bytes as the body, with the given Authorization value; the whole reply.
    std::string Post(const std::string& cgi, const std::string& body,
                     const std::string& authorization = kCredential) {
        // Content-Length comes from body.size(), so non-UTF-8 bytes and newlines in the body are
        // counted; Connection: Close asks the device to end the connection after its one reply.
        return TrovTest::RawExchange(
            m_host, "POST /goform/ZEPHRON_CGI_" + cgi + " HTTP/1.1\r\nHost: " + m_host +
                        "\r\nConnection: Close\r\nAuthorization: " + authorization +
                        "\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n" + body);
    }
    // Snapshot of the simulator's stored settings, read through its control path; comparing two
    // snapshots shows whether any request changed them.
    std::string State() { return TrovTest::SimControl(m_host, "GET", "/_sim/state"); }
    std::string LastRefusal() {
        const auto all = TrovTest::SimExchanges(m_host);
        return all.empty() ? "<none>" : all.back().refusal;
    }
};

// A refused form still gets HTTP 200; the refusal is only the status 1 element in the body. rfind
// with position 0 is a prefix test on the status line.
bool Refused(const std::string& reply) {
    return reply.rfind("HTTP/1.1 200", 0) == 0 &&
           reply.find("<status>1</status>") != std::string::npos;
}
// Differs from Refused only in status 0, so a reply with neither element, or a non-200 status line
// such as the 401 for a bad credential, counts as neither.
bool Accepted(const std::string& reply) {
    return reply.rfind("HTTP/1.1 200", 0) == 0 &&
           reply.find("<status>0</status>") != std::string::npos;
}

// Field names carry the group number, and groups must come in increasing order without repeats, as
// the "out of order" cases show; group 2 has an empty password.
const std::string kGroup1 =
    "ssidno_1=One&password_1=pw one&channel_1=1&auth_1=4&enc_1=2&format_1=0";
const std::string kGroup2 = "ssidno_2=Two&password_2=&channel_2=6&auth_2=0&enc_2=0&format_2=0";
const std::string kGroup3 =
    "ssidno_3=Three&password_3=0123456789&channel_3=11&auth_3=1&enc_3=1&format_3=0";

TEST_F(DeviceSimTest, BodiesOutsideTheFormsAreRefusedAndChangeNothing) {
    struct Case {
        const char* cgi;
        std::string body;
        const char* reason;  // part of the logged reason
    };
    // Each body breaks one rule: a leading zero or sign in a number, an empty or repeated field, a
    // wrong or wrongly cased name, misordered groups, an auth and enc pair the device rejects, a
    // missing last field, bytes that are not UTF-8 (a lone Latin-1 byte, an overlong two-byte
    // form), or any body at all, even "\n", sent to a CGI that takes none.
    const Case cases[] = {
        {"APMODE_SET", "mode=01", "bad mode"},
        {"APMODE_SET", "mode=1&", "malformed field"},
        {"APMODE_SET", "&mode=1", "malformed field"},
        {"APMODE_SET", "mode=-1", "bad mode"},
        {"APMODE_SET", "mode=", "bad mode"},
        {"APMODE_SET", "", "malformed field"},
        {"APMODE_SET", "mode=1&mode=2", "unexpected field"},
        {"APMODE_SET", "Mode=1", "expected field mode"},
        {"RADIO_ONOFF_SET", "switch=2", "bad switch"},
        {"RADIO_ONOFF_SET", "switch=on", "bad switch"},
        {"MULTI_SSID_SET", kGroup2 + "&" + kGroup1, "out of order"},
        {"MULTI_SSID_SET", kGroup1 + "&" + kGroup1, "out of order"},
        {"MULTI_SSID_SET", kGroup1 + "&", "malformed field"},
        {"MULTI_SSID_SET", kGroup1 + "&&" + kGroup2, "malformed field"},
        {"MULTI_SSID_SET", "ssidno_1=&password_1=&channel_1=1&auth_1=0&enc_1=0&format_1=0",
         "empty SSID"},
        {"MULTI_SSID_SET", "ssidno_1=A&password_1=&channel_1=1&auth_1=0&enc_1=0&format_1=1",
         "format must be 0"},
        {"MULTI_SSID_SET", "ssidno_1=A&password_1=&channel_1=1&auth_1=0&enc_1=0&format_1=00",
         "format must be 0"},
        {"MULTI_SSID_SET", "ssidno_1=A&password_1=k&channel_1=1&auth_1=1&enc_1=3&format_1=0",
         "does not go with"},
        {"MULTI_SSID_SET", "ssidno_1=A&password_1=&channel_1=1&auth_1=0&enc_1=2&format_1=0",
         "does not go with"},
        {"MULTI_SSID_SET", "ssidno_1=A&password_1=k&channel_1=1&auth_1=4&enc_1=0&format_1=0",
         "does not go with"},
        {"MULTI_SSID_SET", "ssidno_1=A&password_1=k&channel_1=1&auth_1=3&enc_1=1&format_1=0",
         "unknown authentication"},
        {"MULTI_SSID_SET", "ssidno_1=A&password_1=k&auth_1=4&channel_1=1&enc_1=2&format_1=0",
         "expected field channel_1"},
        {"MULTI_SSID_SET", "ssidno_1=A&password_2=k&channel_1=1&auth_1=4&enc_1=2&format_1=0",
         "expected field password_1"},
        {"MULTI_SSID_SET", "ssidno_1=A&password_1=k&channel_1=1&auth_1=4&enc_1=2",
         "missing field format_1"},
        {"MULTI_SSID_SET", "ssidno_4=A&password_4=k&channel_4=1&auth_4=4&enc_4=2&format_4=0",
         "expected an SSID group"},
        {"MULTI_SSID_SET", "ssidno_1=A&password_1=k&channel_1=x&auth_1=4&enc_1=2&format_1=0",
         "bad channel"},
        {"SSID_LINKUP", "ssid=&password=&auth=0&enc=0", "empty SSID"},
        {"SSID_LINKUP", "ssid=Up&password=k&auth=1&enc=3", "does not go with"},
        {"SSID_LINKUP", "ssid=Up&password=k&auth=2&enc=1&extra=1", "unexpected field"},
        {"SSID_LINKUP", "ssid=Up&password=k&auth=2", "missing field enc"},
        {"SSID_LINKUP", "password=k&ssid=Up&auth=2&enc=1", "expected field ssid"},
        {"SSID_LINKUP", "ssid=Caf\xe9&password=&auth=0&enc=0", "not UTF-8"},
        {"APMODE_SET", "mode=1\xc0\x80", "not UTF-8"},
        {"APMODE_GET", "mode=1", "no body"},
        {"DHCP_TBL", "x", "no body"},
        {"MULTI_SSID_GET", "\n", "no body"},
    };
    // Taken once before every case, so the final comparison proves that no refused request, in any
    // order, changed the stored state.
    const std::string before = State();
    for (const Case& c : cases) {
        const std::string reply = Post(c.cgi, c.body);
        EXPECT_TRUE(Refused(reply)) << c.cgi << " '" << c.body << "': " << reply;
        // Only a fragment of the logged reason is matched, so its wording may change around that
        // fragment.
        EXPECT_NE(LastRefusal().find(c.reason), std::string::npos)
            << c.cgi << " '" << c.body << "' logged '" << LastRefusal() << "'";
    }
    EXPECT_EQ(State(), before);
}

TEST_F(DeviceSimTest, WellFormedBodiesAreAccepted) {
    // Counterparts of the refused cases: a multi-digit mode passes where "01" did not, a password
    // may itself hold '=' and a space, UTF-8 "é" passes where the Latin-1 byte failed, and empty
    // MULTI_SSID_SET and APMODE_GET bodies are valid.
    const std::pair<const char*, std::string> cases[] = {
        {"APMODE_SET", "mode=0"},
        {"APMODE_SET", "mode=12"},
        {"RADIO_ONOFF_SET", "switch=1"},
        {"MULTI_SSID_SET", ""},  // no SSID given: nothing changes
        {"MULTI_SSID_SET", kGroup1 + "&" + kGroup3},
        {"MULTI_SSID_SET", kGroup1 + "&" + kGroup2 + "&" + kGroup3},
        {"SSID_LINKUP", "ssid=Up&password=a=b c&auth=6&enc=3"},
        {"SSID_LINKUP", "ssid=Caf\xc3\xa9&password=&auth=0&enc=0"},
        {"APMODE_GET", ""},
    };
    for (const auto& [cgi, body] : cases) {
        EXPECT_TRUE(Accepted(Post(cgi, body))) << cgi << " '" << body << "'";
        EXPECT_EQ(LastRefusal(), "") << cgi << " '" << body << "'";
    }
    // After both multi-SSID bodies slot 3 holds kGroup3, its auth and enc codes stored as the
    // names WEP and WEP64.
    EXPECT_NE(State().find("ssid3=Three\npassword3=0123456789\nchannel3=11\nauth3=WEP\nenc3=WEP64"),
              std::string::npos);
}

TEST_F(DeviceSimTest, CredentialMustBeStrictlyPaddedBase64) {
    const std::string good = TrovNet::CHttpRequest::Base64Encode("guest:lq3vbn7x");
    // The 14 bytes of "guest:lq3vbn7x" leave 2 over a multiple of 3, so the 20-character encoding
    // ends in exactly one '='; the padding cases below depend on that.
    ASSERT_EQ(good.back(), '=');
    std::string otherBits = good;
    // The character before '=' carries the last 4 data bits plus 2 bits a canonical encoding
    // leaves zero; 'h' has the lowest bit set, so a lenient decoder would still take the string
    // while the device must refuse it.
    otherBits[otherBits.size() - 2] = 'h';  // same bytes, but unused bits set
    const struct {
        std::string authorization;
        bool accepted;
    } cases[] = {
        {"Basic " + good, true},
        {"Basic " + good.substr(0, good.size() - 1), false},  // padding left off
        {"Basic " + good + "=", false},
        {"Basic " + good + "==", false},
        {"Basic " + otherBits, false},
        {"Basic " + TrovNet::CHttpRequest::Base64Encode("guest:wrong"), false},
        {"Bearer " + good, false},
    };
    // Every case asks APMODE_GET with an empty body, which the accepted cases show is valid, so
    // only the credential differs.
    for (const auto& c : cases) {
        const std::string reply = Post("APMODE_GET", "", c.authorization);
        if (c.accepted) {
            EXPECT_TRUE(Accepted(reply)) << c.authorization;
        } else {
            // A bad credential is refused at the HTTP level with 401, not with the 200 and status
            // 1 of a refused form, yet it is still logged as a refusal.
            EXPECT_EQ(reply.rfind("HTTP/1.1 401", 0), 0u) << c.authorization;
            EXPECT_NE(LastRefusal(), "") << c.authorization;
        }
    }
}

// Every body our client builds, for every request, passes the strict device.
TEST_F(DeviceSimTest, EveryRequestOurClientBuildsIsAccepted) {
    // The channel is fixed at 6 (the final state shows channel1=6) and the password defaults to
    // "pw"; open networks pass "".
    auto ssid = [](const char* name, const char* auth, const char* enc, const char* pw = "pw") {
        return SSIDInfo{6, name, auth, enc, pw};
    };
    unsigned number = 0;
    int on = 0;
    std::vector<SSIDInfo> ssids;
    std::vector<TrovGlobal::SSIDInfo2> survey;
    std::vector<std::string> ips;
    TrovGlobal::TrovName name;
    std::string a, b;
    EXPECT_EQ(CTrovNetApi::SetTrovMode(m_host, 1), 1);
    EXPECT_EQ(CTrovNetApi::GetTrovMode(m_host, number), 1);
    // The list holds an empty name and a fourth entry, which sent as group fields would meet the
    // "empty SSID" and "expected an SSID group" refusals; the empty refusals checked below show
    // the client's body avoids both.
    EXPECT_EQ(CTrovNetApi::SetTrovAPSSIDs(
                  m_host, {ssid("Home", "WPA2", "AES"), ssid("", "NONE", ""),
                           ssid("Old", "WEP", "WEP64"), ssid("Fourth", "WPA", "TKIP")}),
              1);
    // Auth NONE with a stray encryption value and no password; the final state check shows this
    // call set slot 1.
    EXPECT_EQ(CTrovNetApi::SetTrovAPSSIDs(m_host, {ssid("Open", "NONE", "ignored", "")}), 1);
    EXPECT_EQ(CTrovNetApi::SetTrovAPSSIDs(m_host, {}), 1);
    EXPECT_EQ(CTrovNetApi::GetTrovAPSSIDs(m_host, ssids), 1);
    EXPECT_EQ(CTrovNetApi::ConnectToAP(m_host, ssid("Up", "WPA2_MIXED", "TKIP + AES")), 1);
    EXPECT_EQ(CTrovNetApi::ConnectToAP(m_host, ssid("Up", "NONE", "", "")), 1);
    EXPECT_EQ(CTrovNetApi::EnableRadio(m_host, 0), 1);
    EXPECT_EQ(CTrovNetApi::EnableRadio(m_host, 1), 1);
    EXPECT_EQ(CTrovNetApi::GetRadioStatus(m_host, on), 1);
    EXPECT_EQ(CTrovNetApi::GetAPRssi(m_host, number), 1);
    EXPECT_EQ(CTrovNetApi::GetSSIDList(m_host, survey), 1);
    EXPECT_EQ(CTrovNetApi::GetTrovName(m_host, name), 1);
    EXPECT_EQ(CTrovNetApi::GetDHCPTable(m_host, ips), 1);
    EXPECT_EQ(CTrovNetApi::GetTrovAPIPs(m_host, a, b), 1);
    // Never set, so discovery is not cut short.
    std::atomic<int> cancel{0};
    EXPECT_EQ(CTrovNetApi::GetAllIPsInTrovNet(1, m_host, ips, cancel), 1);

    const auto exchanges = TrovTest::SimExchanges(m_host);
    // The total counts every exchange since the simulator started, so a call that sends an extra
    // request, or none, changes it.
    EXPECT_EQ(exchanges.size(), 18u);
    for (const auto& e : exchanges)
        EXPECT_EQ(e.refusal, "") << e.raw;
    // Slot 1 still holds the open network from the one-entry list, so the later empty list left it
    // unchanged.
    EXPECT_NE(State().find("ssid1=Open\npassword1=\nchannel1=6\nauth1=NONE"), std::string::npos);
}

}  // namespace
