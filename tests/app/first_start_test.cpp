// The first start without settings: the default route's interface and address from a routing
// table and an interface list (a fixed source, never the machine's own), the choice written
// to Misc.ini with every other key kept, the account rules of a first name, and a session on
// a home without User.xml: the account question pre-filled with the account's name, Cancel
// keeping that name (never a placeholder), OK storing the answer when it keeps the rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/member/FirstStart.h"
#include "app/session/Session.h"
#include "core/store/UserManager.h"
#include "tests/app/support/SessionProbe.h"
#include "tests/support/TempDir.h"
#include "util/config/IniFile.h"

using TrovApp::JoinChoice;
using TrovTest::TempDir;

namespace {

// Every case below starts its table with this header row, in the tab-separated layout of
// /proc/net/route, so the parser has to skip a header before it reaches any route.
const char* const kRouteHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// Builds one route line with its fields in header order; RefCnt, Use, MTU, Window and IRTT are
// always 0, and the destination, gateway and mask are passed as the table's hex strings.
std::string Route(const std::string& iface, const char* dest, const char* gw, const char* flags,
                  int metric, const char* mask) {
    return iface + "\t" + dest + "\t" + gw + "\t" + flags + "\t0\t0\t" + std::to_string(metric) +
           "\t" + mask + "\t0\t0\t0\n";
}

// Gives DefaultRouteAddress a fixed table and adapter list, so its result never depends on the
// machine's own routes. Adapters always reports success.
class FixedRoutes : public TrovApp::IRouteSource {
public:
    FixedRoutes(std::string table, std::vector<TrovNet::AdapterInfo> adapters)
        : m_table(std::move(table)), m_adapters(std::move(adapters)) {}
    std::string RouteTable() override { return m_table; }
    bool Adapters(std::vector<TrovNet::AdapterInfo>& out) override {
        out = m_adapters;
        return true;
    }

private:
    std::string m_table;
    std::vector<TrovNet::AdapterInfo> m_adapters;
};

// Only the name and the address are set; every other AdapterInfo field keeps its default.
TrovNet::AdapterInfo Adapter(const std::string& name, const std::string& address) {
    TrovNet::AdapterInfo a;
    a.strName = name;
    a.strAddress = address;
    return a;
}

std::string Ini(const TempDir& home, const char* key) {
    return TrovUtil::CIniFile::GetProfileString("MISC", key, "<none>", home / "Misc.ini", 260);
}

}  // namespace

TEST(FirstStartTest, DefaultRouteInterfaceAndAddress) {
    // A route with a nonzero destination. It comes before the default route in the first case, and
    // on its own it makes up the "no default route" case.
    const std::string lan = Route("eth0", "0000A8C0", "00000000", "0001", 0, "00FFFFFF");
    const std::vector<TrovNet::AdapterInfo> adapters = {
        Adapter("lo", "127.0.0.1"), Adapter("eth0", "192.168.0.23"),
        Adapter("wlan0", "10.1.2.3"), Adapter("tun0", "0.0.0.0")};
    struct Case {
        const char* name;
        std::string table;
        std::string iface, address;
    } cases[] = {
        {"one default route", lan + Route("eth0", "00000000", "0100A8C0", "0003", 100, "00000000"),
         "eth0", "192.168.0.23"},
        {"the lowest metric wins",
         Route("eth0", "00000000", "0100A8C0", "0003", 600, "00000000") +
             Route("wlan0", "00000000", "0102010A", "0003", 100, "00000000"),
         "wlan0", "10.1.2.3"},
        {"no default route", lan, "", ""},
        {"a default route through a link without a gateway",
         Route("wlan0", "00000000", "00000000", "0001", 0, "00000000"), "wlan0", "10.1.2.3"},
        {"a route that is down does not count",
         Route("eth0", "00000000", "0100A8C0", "0002", 0, "00000000"), "", ""},
        {"the interface has no IPv4 address",
         Route("tun0", "00000000", "00000000", "0001", 0, "00000000"), "tun0", ""},
        {"an interface that is not listed", Route("ppp9", "00000000", "00000000", "0001", 0,
                                                  "00000000"),
         "ppp9", ""},
        {"garbage lines are skipped", "nonsense\n x y z\n" +
                                          Route("eth0", "00000000", "0100A8C0", "0003", 1,
                                                "00000000"),
         "eth0", "192.168.0.23"},
    };
    // The header is added here, so each case lists only its routes.
    for (const Case& c : cases) {
        const std::string table = kRouteHeader + c.table;
        EXPECT_EQ(TrovApp::DefaultRouteInterface(table), c.iface) << c.name;
        FixedRoutes source(table, adapters);
        EXPECT_EQ(TrovApp::DefaultRouteAddress(source), c.address) << c.name;
    }
}

// Takes one home through network, then device, then network again, checking which MISC keys each
// write sets and which it leaves alone.
TEST(FirstStartTest, ChoiceWrittenKeepingTheOtherKeys) {
    TempDir home;
    // An empty home is a first start; the first WriteJoinChoice ends that.
    EXPECT_TRUE(TrovApp::IsFirstStart(home.path()));
    std::string error;
    TrovApp::JoinSettings network;
    network.choice = JoinChoice::Network;
    network.localIp = "192.168.0.23";
    network.offerHelp = true;
    ASSERT_TRUE(TrovApp::WriteJoinChoice(home.path(), network, error)) << error;
    EXPECT_FALSE(TrovApp::IsFirstStart(home.path()));
    EXPECT_EQ(Ini(home, "NOUSETROV"), "1");
    EXPECT_EQ(Ini(home, "SOFTWARE_TYPE"), "0");
    EXPECT_EQ(Ini(home, "LOCAL_IP"), "192.168.0.23");
    EXPECT_EQ(Ini(home, "CONFIRM_CALLHELP"), "1");
    // With no shared folder set yet, the network choice writes this home's DefaultSharedFolder and
    // creates that folder.
    EXPECT_EQ(Ini(home, "TROV_DRIVE"), TrovApp::DefaultSharedFolder(home.path()));
    EXPECT_TRUE(std::filesystem::is_directory(Ini(home, "TROV_DRIVE")));
    EXPECT_EQ(TrovApp::ReadJoinChoice(home / "Misc.ini"), JoinChoice::Network);

    // Changed later to the device: the fixed set-up's keys stay for a change back, the
    // user's other settings are untouched.
    TrovUtil::CIniFile::WriteProfileString("MISC", "LOGLEVEL", "1", home / "Misc.ini");
    // LOGLEVEL and a changed CONFIRM_CALLHELP stand in for the user's own settings, which the
    // device write must leave as they are.
    TrovUtil::CIniFile::WriteProfileString("MISC", "CONFIRM_CALLHELP", "0", home / "Misc.ini");
    TrovApp::JoinSettings device;
    device.choice = JoinChoice::Device;
    ASSERT_TRUE(TrovApp::WriteJoinChoice(home.path(), device, error)) << error;
    EXPECT_EQ(TrovApp::ReadJoinChoice(home / "Misc.ini"), JoinChoice::Device);
    // The device choice sets only NOUSETROV to 0; LOCAL_IP stays, ready for a switch back.
    EXPECT_EQ(Ini(home, "NOUSETROV"), "0");
    EXPECT_EQ(Ini(home, "LOGLEVEL"), "1");
    EXPECT_EQ(Ini(home, "CONFIRM_CALLHELP"), "0");
    EXPECT_EQ(Ini(home, "LOCAL_IP"), "192.168.0.23");

    // Back to the network: a shared folder the user set stays.
    TrovUtil::CIniFile::WriteProfileString("MISC", "TROV_DRIVE", home / "mine", home / "Misc.ini");
    // TROV_DRIVE now holds a folder the user chose. The network write keeps it and creates the
    // folder, while LOCAL_IP takes the new address.
    network.offerHelp = false;
    network.localIp = "10.0.0.5";
    ASSERT_TRUE(TrovApp::WriteJoinChoice(home.path(), network, error)) << error;
    EXPECT_EQ(Ini(home, "TROV_DRIVE"), home / "mine");
    EXPECT_TRUE(std::filesystem::is_directory(home / "mine"));
    EXPECT_EQ(Ini(home, "LOCAL_IP"), "10.0.0.5");
}

// Choice names must match exactly: a different case or an empty string is refused, and the test
// expects c to hold the last parsed value.
TEST(FirstStartTest, ChoiceNamesAndNameRules) {
    JoinChoice c = JoinChoice::Device;
    EXPECT_TRUE(TrovApp::ParseJoinChoice("network", c));
    EXPECT_EQ(c, JoinChoice::Network);
    EXPECT_TRUE(TrovApp::ParseJoinChoice("device", c));
    EXPECT_EQ(c, JoinChoice::Device);
    EXPECT_FALSE(TrovApp::ParseJoinChoice("Network", c));
    EXPECT_FALSE(TrovApp::ParseJoinChoice("", c));

    // The limit is 40 bytes, not 40 characters. Twenty é take 40 bytes and pass. "x" plus twenty é
    // takes 41 bytes in 21 characters and is refused. Fitting it keeps 39 bytes, because a cut at
    // 40 would split the last é.
    const std::string forty(40, 'a');
    const std::string twenty = [] {
        std::string s;
        for (int i = 0; i < 20; ++i)
            s += "\xc3\xa9";  // é: two bytes
        return s;
    }();
    struct Case {
        std::string in, fitted;
        bool acceptable;
    } cases[] = {
        {"  Ada Lovelace ", "Ada Lovelace", true},
        {"   ", "", false},
        {forty, forty, true},
        {forty + "b", forty, false},
        {twenty, twenty, true},
        {"x" + twenty, "x" + twenty.substr(0, 38), false},  // cut before a split é
    };
    // FitUserName trims and cuts, while IsAcceptableUserName judges the raw input. So "   " fits
    // to empty and is refused, and forty+"b" is refused even though it fits once cut.
    for (const Case& k : cases) {
        EXPECT_EQ(TrovApp::FitUserName(k.in), k.fitted) << k.in;
        EXPECT_EQ(TrovApp::IsAcceptableUserName(k.in), k.acceptable) << k.in;
    }
}

// A session on a home with the fixed set-up and no User.xml: the account question and what
// each answer leaves in the user store.
class FirstRunAccountTest : public ::testing::Test {
protected:
    // Writes the fixed set-up so the session starts straight into the account step, then runs one
    // full start and shutdown and returns the stored user. User.xml stays in m_home, so a second
    // call is a later start.
    TrovCore::CUser StartOnce(TrovTest::ScriptedAsker& asker, const std::string& userName = {}) {
        const std::string ini = m_home / "Misc.ini";
        auto set = [&](const char* k, const std::string& v) {
            TrovUtil::CIniFile::WriteProfileString("MISC", k, v, ini);
        };
        TrovTest::MakeDirs(m_home / "drive");
        set("NOUSETROV", "1");
        set("TROV_DRIVE", m_home / "drive");
        set("LOOPBACK_SERVER_IP", "127.71.0.1");
        set("PEER_PORT", std::to_string(30000 + (getpid() + 311) % 20000));
        set("LOGLEVEL", "-1");
        TrovApp::SessionOptions o;
        o.home = m_home.path();
        o.asker = &asker;
        // firstRunName pre-fills the account question. A non-empty userName replaces it, both in
        // the question and in the stored name.
        o.firstRunName = "Ada Lovelace";
        o.userName = userName;
        TrovApp::CSession session(o);
        TrovApp::UserMessage failure;
        EXPECT_TRUE(session.Start(failure)) << failure.text;
        // The user store is read through Run, in the session's own context, before Shutdown ends
        // it.
        const TrovCore::CUser user =
            session.Run([] { return TrovCore::CUserManager::Instance().GetUser(); });
        session.Shutdown();
        return user;
    }
    TempDir m_home;
};

TEST_F(FirstRunAccountTest, CancelKeepsThePrefilledName) {
    TrovTest::ScriptedAsker asker;  // unscripted: the safe default, Cancel
    const TrovCore::CUser user = StartOnce(asker);
    EXPECT_EQ(user.GetName(), "Ada Lovelace");
    // Cancel also keeps the offered colour: 0, the same as the question's kValueColor.
    EXPECT_EQ(user.GetColorIndex(), 0);
    ASSERT_EQ(asker.Asked().size(), 1u);
    const TrovApp::Question q = asker.Asked().front();
    EXPECT_EQ(q.id, TrovApp::QuestionId::FirstRunAccount);
    EXPECT_NE(q.captionId, 0u);
    EXPECT_NE(q.textId, 0u);  // the question carries its words
    EXPECT_EQ(q.values.at(TrovApp::kValueUserName), "Ada Lovelace");
    EXPECT_EQ(q.values.at(TrovApp::kValueColor), "0");

    // The next start asks nothing and keeps the name.
    TrovTest::ScriptedAsker again;
    // User.xml now exists, so this start asks nothing.
    EXPECT_EQ(StartOnce(again).GetName(), "Ada Lovelace");
    EXPECT_TRUE(again.Asked().empty());
}

// An Ok answer is fitted before it is stored. A blank name falls back to the pre-filled name. A
// 41-byte name is refused the same way, and colour 9 is out of range, so it is stored as 0 while 3
// and 5 are kept.
TEST_F(FirstRunAccountTest, OkStoresTheAnswerThatKeepsTheRules) {
    struct Case {
        std::string name, color;
        std::string storedName;
        int storedColor;
    } cases[] = {
        {" Grace ", "5", "Grace", 5},
        {"   ", "3", "Ada Lovelace", 3},                    // empty: the pre-filled name
        {std::string(41, 'g'), "9", "Ada Lovelace", 0},     // too long, colour out of range
    };
    for (const Case& c : cases) {
        // Removing User.xml makes each case a first start again, so the question is asked each
        // time.
        std::filesystem::remove(m_home / "User.xml");
        TrovTest::ScriptedAsker asker;
        TrovApp::Reply reply;
        reply.answer = TrovApp::Answer::Ok;
        reply.values = {{TrovApp::kValueUserName, c.name}, {TrovApp::kValueColor, c.color}};
        asker.Script(TrovApp::QuestionId::FirstRunAccount, reply);
        const TrovCore::CUser user = StartOnce(asker);
        EXPECT_EQ(user.GetName(), c.storedName) << c.name;
        EXPECT_EQ(user.GetColorIndex(), c.storedColor) << c.name;
    }
}

// The headless member's --name: the name at first start, and again at a later start.
TEST_F(FirstRunAccountTest, GivenNameWinsAtEveryStart) {
    TrovTest::ScriptedAsker asker;
    // The given name fills the question's name too, not only the stored user.
    EXPECT_EQ(StartOnce(asker, "bob").GetName(), "bob");
    EXPECT_EQ(asker.Asked().front().values.at(TrovApp::kValueUserName), "bob");
    TrovTest::ScriptedAsker again;
    EXPECT_EQ(StartOnce(again, "robert").GetName(), "robert");
    TrovTest::ScriptedAsker plain;
    // With no name given, a later start keeps the stored "robert" and does not fall back to
    // firstRunName.
    EXPECT_EQ(StartOnce(plain).GetName(), "robert");
}
