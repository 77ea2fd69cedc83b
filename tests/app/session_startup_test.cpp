// The session below the windows, in one test process: start-up in the fixed set-up (two
// sessions side by side), in USB mode against the device simulator, a dry-run companion
// daemon, a fake sysfs tree and two other members (sessions of their own), in Wi-Fi mode
// against the network manager's test double, and the start-up failures by text number.
// Everything runs on loopback addresses; the adapter table is a fixed one.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <memory>
#include <regex>
#include <sstream>

#include "app/discovery/MemberDiscovery.h"
#include "app/session/Session.h"
#include "core/store/BoxManager.h"
#include "core/store/MemberManager.h"
#include "net/discovery/AdapterTable.h"
#include "tests/app/support/ServicedChild.h"
#include "tests/app/support/SessionProbe.h"
#include "tests/net/SimFixture.h"
#include "tests/net/WlanBusFixture.h"
#include "tests/support/FakeSysfs.h"
#include "tests/support/SkipOrFail.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPort.h"
#include "util/config/HomeFolder.h"
#include "util/config/IniFile.h"
#include "util/ipc/ShmObject.h"
#include "util/text/TextCatalogue.h"

using TrovApp::CSession;
using TrovApp::SessionOptions;
using TrovApp::UserMessage;

namespace {

class FixedAdapters : public TrovNet::IAdapterSource {
public:
    explicit FixedAdapters(std::vector<TrovNet::AdapterInfo> table) : m_table(std::move(table)) {}
    bool Read(std::vector<TrovNet::AdapterInfo>& out) override {
        out = m_table;
        return true;
    }

private:
    std::vector<TrovNet::AdapterInfo> m_table;
};

// A port for the members of one test: the same on every address, free on the first.
uint32_t FreePort() {
    static uint32_t next = TrovTest::TestPortBase();
    return next++;
}

TrovUtil::Timing ShortTimings() {
    TrovUtil::Timing t;
    t.usbDiskSearchMs = 300;
    t.usbDiskLookPeriodMs = 20;
    t.gatewayRetryLimitMs = 300;
    t.gatewayRetryPeriodMs = 20;
    t.deviceSettleWaitMs = 0;
    t.deviceHttpLimitMs = 3000;
    t.memberRequestLimitMs = 3000;
    t.easySwitchLimitMs = 3000;
    return t;
}

// One member's home folder with its settings.
struct Home {
    TrovTest::TempDir dir;
    std::string ini() const { return dir / "Misc.ini"; }
    void Set(const std::string& key, const std::string& value) const {
        TrovUtil::CIniFile::WriteProfileString("MISC", key, value, ini());
    }
};

// A member in the fixed set-up: its own drive, addresses and member file.
std::unique_ptr<CSession> FixedMember(Home& home, const std::string& ip,
                                      const std::string& loopback, uint32_t port,
                                      const std::vector<std::string>& members,
                                      TrovTest::EventRecorder* events = nullptr) {
    TrovTest::MakeDirs(home.dir / "drive");
    home.Set("NOUSETROV", "1");
    home.Set("SOFTWARE_TYPE", "0");
    home.Set("TROV_DRIVE", home.dir / "drive");
    home.Set("LOCAL_IP", ip);
    home.Set("LOOPBACK_SERVER_IP", loopback);
    home.Set("PEER_PORT", std::to_string(port));
    home.Set("LOGLEVEL", "-1");
    std::string xml = "<?xml version=\"1.0\"?>\n";
    for (const std::string& m : members)
        xml += "<Member ip=\"" + m + "\"/>\n";
    TrovTest::WriteFile(home.dir / "Member.xml", xml);
    SessionOptions o;
    o.home = home.dir.path();
    o.timing = ShortTimings();
    auto session = std::make_unique<CSession>(o);
    if (events)
        session->AddObserver(events);
    return session;
}

std::vector<std::string> MemberIps(CSession& s) {
    std::vector<TrovCore::CMember> members;
    s.Run([&] { return TrovCore::CMemberManager::Instance().GetAllMembers(members); });
    std::vector<std::string> ips;
    for (const auto& m : members)
        ips.push_back(m.GetIP() + " " + m.GetTrovDrivePath());
    std::sort(ips.begin(), ips.end());
    return ips;
}

bool DiscoveryEnded(TrovTest::EventRecorder& ev) {
    return ev.WaitFor([&] { return !ev.discoveryEnds.empty(); });
}

// A dry-run companion daemon of this test process (its own channel prefix, lock and log),
// started with the given settings and stopped with its channel objects at the end.
struct DryRunDaemon {
    TrovTest::TempDir work;
    std::string prefix = TrovTest::UniqueChannelPrefix();
    std::string lock = work / "serviced.lock";
    std::string log = work / "serviced.log";
    TrovTest::ServicedChild child;

    bool Start(const std::string& settings) {
        if (TrovUtil::CShmObject::SetNamePrefix(prefix) != 1)
            return false;
        const std::string conf = work / "serviced.conf";
        TrovTest::WriteFile(conf, "[serviced]\n" + settings);
        return child.Start({"--dry-run", "--config", conf, "--channel-prefix", prefix,
                            "--lock-file", lock, "--log", log});
    }
    ~DryRunDaemon() {
        child.Stop();
        TrovTest::RemoveShmObjects(prefix);
        TrovUtil::CShmObject::SetNamePrefix("");
    }
};

// Options of a session in a device set-up: this home, the fake sysfs tree, the daemon, the
// member port and loopback-server address, short timings.
SessionOptions DeviceOptions(const Home& home, const std::string& sysRoot,
                             const DryRunDaemon& daemon, uint32_t port,
                             const std::string& loopback) {
    home.Set("PEER_PORT", std::to_string(port));
    home.Set("LOOPBACK_SERVER_IP", loopback);
    home.Set("LOGLEVEL", "-1");
    SessionOptions o;
    o.home = home.dir.path();
    o.timing = ShortTimings();
    o.usbSysRoot = sysRoot;
    o.service.lockPath = daemon.lock;
    return o;
}

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(TrovUtil::CTextCatalogue::Instance().LoadDefault(&error)) << error;
    }
    void TearDown() override { TrovNet::CGateway::SetAdapterSource(nullptr); }
};

// Another program listens on this member's address and port: start-up ends with the server
// message naming the address (it used to hang, undoing itself under a lock it held), and a
// later start on a free port works.
TEST_F(SessionTest, TakenServerAddressEndsStartUpWithItsMessage) {
    const uint32_t port = FreePort();
    const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(taken, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(inet_pton(AF_INET, "127.61.0.9", &addr.sin_addr), 1);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(taken, 4), 0);
    Home home;
    TrovTest::EventRecorder ev;
    auto s = FixedMember(home, "127.61.0.9", "127.61.1.9", port, {"127.61.0.9"}, &ev);
    UserMessage failure;
    EXPECT_FALSE(s->Start(failure));
    EXPECT_NE(failure.text.find("127.61.0.9:" + std::to_string(port)), std::string::npos)
        << failure.text;
    EXPECT_FALSE(s->IsRunning());
    close(taken);
    ASSERT_TRUE(s->Start(failure)) << failure.text;
    s->Shutdown();
}

// Two members in one process: each session has its own drive, stores, servers and member
// list, and each finds the other through its own discovery.
TEST_F(SessionTest, TwoFixedSessionsSideBySide) {
    const uint32_t port = FreePort();
    Home homeA, homeB;
    TrovTest::EventRecorder evA, evB;
    auto a =
        FixedMember(homeA, "127.61.0.2", "127.61.1.2", port, {"127.61.0.2", "127.61.0.3"}, &evA);
    auto b =
        FixedMember(homeB, "127.61.0.3", "127.61.1.3", port, {"127.61.0.2", "127.61.0.3"}, &evB);
    UserMessage failure;
    ASSERT_TRUE(a->Start(failure)) << failure.text;
    ASSERT_TRUE(b->Start(failure)) << failure.text;
    // A ran its pass before B listened: a refresh finds both.
    ASSERT_TRUE(DiscoveryEnded(evA));
    evA.Read([&] {
        evA.discoveryEnds.clear();
        return 0;
    });
    a->RefreshMembers();
    ASSERT_TRUE(DiscoveryEnded(evA));
    ASSERT_TRUE(DiscoveryEnded(evB));

    const std::vector<std::string> both = {"127.61.0.2 " + homeA.dir / "drive/",
                                           "127.61.0.3 " + homeB.dir / "drive/"};
    EXPECT_EQ(MemberIps(*a), both);
    EXPECT_EQ(MemberIps(*b), both);
    EXPECT_GT(evA.Read([&] { return evA.membersChanged; }), 0);
    // Each drive holds its own default box, made by its own session's box store.
    for (auto* s : {a.get(), b.get()}) {
        std::vector<TrovCore::CBox> boxes;
        s->Run([&] {
            return TrovCore::CBoxManager::Instance().GetBoxes(TrovCore::CBoxManager::BOX_ALL, 0,
                                                              boxes);
        });
        EXPECT_EQ(boxes.size(), 1u);
    }
    struct stat st {};
    EXPECT_EQ(stat((homeA.dir / "drive/Quillora System/Box.xml").c_str(), &st), 0);
    EXPECT_EQ(stat((homeB.dir / "drive/Quillora System/Box.xml").c_str(), &st), 0);
    EXPECT_EQ(evA.Read([&] { return evA.ended; }), 1);

    a->Shutdown();
    b->Shutdown();
    EXPECT_FALSE(a->IsRunning());
    // A second shutdown does nothing.
    a->Shutdown();
}

// Posted work runs in order on the worker, in the poster's session context; Stop lets the
// work under way end and drops the rest, telling each completion it was cancelled.
TEST_F(SessionTest, WorkerRunsInOrderAndStopDropsTheRest) {
    std::string home = "/session-home";
    TrovUtil::ThreadContext context;
    context.home = &home;
    TrovApp::CSessionWorker worker(context);
    std::promise<void> started, release;
    std::shared_future<void> go = release.get_future().share();
    std::vector<std::string> seen;
    std::mutex lock;
    auto note = [&](const std::string& what) {
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back(what);
    };
    worker.Post(
        "first",
        [&] {
            note("first in " + TrovUtil::HomeFolder());
            started.set_value();
            go.wait();
        },
        [&](bool cancelled) { note(cancelled ? "first dropped" : "first done"); });
    worker.Post(
        "second", [&] { note("second ran"); },
        [&](bool cancelled) { note(cancelled ? "second dropped" : "second done"); });
    started.get_future().wait();
    std::thread stopper([&] { worker.Stop(); });
    // Once a post is refused, Stop has taken the queue: only then may the first work end.
    while (worker.Post("probe", [] {}))
        std::this_thread::yield();
    release.set_value();
    stopper.join();
    EXPECT_EQ(seen,
              (std::vector<std::string>{"first in /session-home", "first done", "second dropped"}));
}

// The USB set-up with the device on loopback: the device simulator on port 80 of the
// gateway address, a fake sysfs tree with the device's disk and its installed network
// adapter, a dry-run daemon, and two other members found through the device.
class UsbSessionTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        TrovTest::AddDeviceDisk(m_sys, "1-1", "sdx", "8:16", "8:17");
        TrovTest::AddInstalledAdapter(m_sys, "1-2");
        ASSERT_TRUE(m_daemon.Start("sysfs_root=" + m_sys.root() + "\ntest_device_nodes=1\n"));
        m_lock = m_daemon.lock;
    }

    // The device's subnet 127.N.0.0/16 of this test (tests run in parallel processes, and
    // the simulator needs port 80 of its own gateway address).
    std::string Net() const {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        return "127." + std::to_string(150 + std::hash<std::string>()(name) % 50) + ".";
    }

    bool StartDevice(const std::string& state) {
        TrovTest::WriteFile(m_work / "state", state);
        std::string error;
        if (!m_sim.Start({TrovTest::ToolPath("quillora-devicesim"), "--listen", Net() + "0.1:80",
                          "--state", m_work / "state", "--request-log", m_work / "requests"},
                         error))
            return false;
        TrovNet::AdapterInfo eth;
        eth.strName = "eth9";
        eth.strDescription = "Ethernet adapter eth9";
        eth.nType = TrovNet::ADAPTER_TYPE_ETHERNET;
        eth.strAddress = Net() + "0.23";
        eth.strMask = "255.255.0.0";
        eth.strGateway = Net() + "0.1";
        TrovNet::CGateway::SetAdapterSource(
            std::make_shared<FixedAdapters>(std::vector<TrovNet::AdapterInfo>{eth}));
        return true;
    }

    SessionOptions Options(TrovApp::IAskUser* asker = nullptr) {
        SessionOptions o = DeviceOptions(m_home, m_sys.root(), m_daemon, m_port, Net() + "1.23");
        o.asker = asker;
        return o;
    }

    // The kinds of the records the daemon received, in order.
    std::vector<std::string> RecordKinds() {
        std::ifstream in(m_daemon.log);
        std::vector<std::string> kinds;
        std::string line;
        const std::regex re("record ([A-Za-z]+) (done|dry-run|refused|failed)");
        std::smatch m;
        while (std::getline(in, line))
            if (std::regex_search(line, m, re))
                kinds.push_back(m[1]);
        return kinds;
    }

public:  // the case table of FailuresByTextNumber prepares through these
    TrovTest::TempDir m_work;
    Home m_home;
    TrovTest::FakeSysfs m_sys;
    DryRunDaemon m_daemon;
    std::string m_lock;
    TrovTest::SimProcess m_sim;
    uint32_t m_port = FreePort();
};

// Mode 1 with two linked members: the records in the design's order, the shared drive on the
// mount folder with its stores, and discovery finding this PC and both members.
TEST_F(UsbSessionTest, ComesUpAsAChildAndFindsTheMembers) {
    // With this test's net 127.N: the access-point side 127.N.0.1 (WAN MAC ...7F NN 01, one
    // below); one linked device is this device, another names a member at 127.N+1.1.100;
    // the DHCP table holds this PC and a member at 127.N.0.40.
    const std::string n = Net();
    const int octet = std::stoi(n.substr(4));
    char mine[8], other[8];
    snprintf(mine, sizeof mine, "%02X", octet);
    snprintf(other, sizeof other, "%02X", octet + 1);
    const std::string far = "127." + std::to_string(octet + 1) + ".1.100";
    if (!StartDevice(std::string("mode=1\nwanmac=0011227F") + mine + "01\nlinked=0011227F" + mine +
                     "00\nlinked=0011227F" + other + "01\ndhcp=" + n + "0.23\ndhcp=" + n +
                     "0.40\n"))
        TROV_SKIP_OR_FAIL_IN_CI("the device simulator cannot listen on port 80 here");
    Home h1, h2;
    auto m1 = FixedMember(h1, far, "127." + std::to_string(octet + 1) + ".2.100", m_port, {});
    auto m2 = FixedMember(h2, n + "0.40", n + "2.40", m_port, {});
    UserMessage failure;
    ASSERT_TRUE(m1->Start(failure)) << failure.text;
    ASSERT_TRUE(m2->Start(failure)) << failure.text;

    TrovTest::EventRecorder ev;
    CSession session(Options());
    session.AddObserver(&ev);
    ASSERT_TRUE(session.Start(failure)) << failure.text;
    ASSERT_TRUE(DiscoveryEnded(ev));

    EXPECT_EQ(session.SoftwareType(), 0u);
    EXPECT_EQ(session.Global().strUsbDiskId, "/dev/sdx1");
    EXPECT_EQ(session.Global().strGateway.Value(), n + "0.1");
    EXPECT_EQ(session.Global().strLocalIP.Value(), n + "0.23");
    EXPECT_EQ(session.MemberAddress(), n + "0.23");
    EXPECT_EQ(session.Global().nTrovMode.load(), 1u);
    std::vector<std::string> ips;
    for (const std::string& m : MemberIps(session))
        ips.push_back(m.substr(0, m.find(' ')));
    EXPECT_EQ(ips, (std::vector<std::string>{n + "0.23", n + "0.40", far}));
    EXPECT_EQ(ev.Read([&] { return ev.progress.front(); }), 10900u);
    // The non-blocking form of GetGateway answers on the session's worker.
    std::promise<std::string> gateway;
    session.GetGatewayAsync([&](bool ok, std::string gw, std::string local) {
        gateway.set_value(ok ? gw + " " + local : "failed");
    });
    EXPECT_EQ(gateway.get_future().get(), n + "0.1 " + n + "0.23");

    // The shared drive is the mount folder, with the receive box and the system folder.
    const std::string mount = m_home.dir / "QuilloraMP/";
    struct stat st {};
    EXPECT_EQ(stat((mount + "Quillora System/Box.xml").c_str(), &st), 0);
    EXPECT_EQ(session.Global().strRecvPath.Value(), mount + "_RECVBOX");

    session.Shutdown();
    EXPECT_EQ(RecordKinds(), (std::vector<std::string>{
                                 "DiskRelease", "DiskMount", "NetGateway",
                                 "NetAddress", "NetAddressViaGateway", "NetAddress",
                                 "NetAddressViaGateway", "NetAddress", "NetAddressViaGateway"}));
}

// Mode 0 with the easy network's SSID first: the device is switched back to a child.
TEST_F(UsbSessionTest, LoneEasyNetworkParentBecomesAChild) {
    if (!StartDevice("mode=0\nssid1=L_Quillora_easy_network\n"
                     "password1=20406080\n"))
        TROV_SKIP_OR_FAIL_IN_CI("the device simulator cannot listen on port 80 here");
    CSession session(Options());
    UserMessage failure;
    ASSERT_TRUE(session.Start(failure)) << failure.text;
    EXPECT_EQ(session.Global().nTrovMode.load(), 1u);
    const std::string log = TrovTest::ReadWhole(m_work / "requests");
    EXPECT_NE(log.find("ZEPHRON_CGI_APMODE_SET"), std::string::npos) << log;
    session.Shutdown();
}

// The own-network question of USB mode: the answer is written, the settings file private.
TEST_F(UsbSessionTest, OwnNetworkAnswerIsKeptPrivately) {
    if (!StartDevice("mode=1\n"))
        TROV_SKIP_OR_FAIL_IN_CI("the device simulator cannot listen on port 80 here");
    TrovTest::ScriptedAsker asker;
    TrovApp::Reply reply;
    reply.answer = TrovApp::Answer::Ok;
    reply.values = {{TrovApp::kValueSsid, " Home-net "}, {TrovApp::kValuePassword, "secret99"}};
    asker.Script(TrovApp::QuestionId::OwnNetwork, reply);
    CSession session(Options(&asker));
    UserMessage failure;
    ASSERT_TRUE(session.Start(failure)) << failure.text;
    session.Shutdown();
    EXPECT_EQ(TrovUtil::CIniFile::GetProfileString("MISC", "MYNET_SSID", "", m_home.ini(), 260),
              "Home-net");
    EXPECT_EQ(TrovUtil::CIniFile::GetProfileString("MISC", "MYNET_PASSWORD", "", m_home.ini(), 260),
              "secret99");
    struct stat st {};
    ASSERT_EQ(stat(m_home.ini().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Asked once; the first-run account question came too (no User.xml yet).
    std::vector<TrovApp::QuestionId> ids;
    for (const auto& q : asker.Asked())
        ids.push_back(q.id);
    EXPECT_EQ(ids, (std::vector<TrovApp::QuestionId>{TrovApp::QuestionId::FirstRunAccount,
                                                     TrovApp::QuestionId::OwnNetwork}));
}

// An own network that breaks the rules (here a space in the name) is not kept: the Wi-Fi
// setup could neither show nor use it. (The rules themselves have their own table.)
TEST_F(UsbSessionTest, OwnNetworkAnswerBreakingTheRulesIsNotKept) {
    if (!StartDevice("mode=1\n"))
        TROV_SKIP_OR_FAIL_IN_CI("the device simulator cannot listen on port 80 here");
    {
        const std::string name = "Home net", pass = "secret99";
        TrovTest::ScriptedAsker asker;
        TrovApp::Reply reply;
        reply.answer = TrovApp::Answer::Ok;
        reply.values = {{TrovApp::kValueSsid, name}, {TrovApp::kValuePassword, pass}};
        asker.Script(TrovApp::QuestionId::OwnNetwork, reply);
        CSession session(Options(&asker));
        UserMessage failure;
        ASSERT_TRUE(session.Start(failure)) << failure.text;
        session.Shutdown();
        EXPECT_EQ(TrovUtil::CIniFile::GetProfileString("MISC", "MYNET_SSID", "", m_home.ini(), 260),
                  "")
            << name;
        EXPECT_EQ(
            TrovUtil::CIniFile::GetProfileString("MISC", "MYNET_PASSWORD", "", m_home.ini(), 260),
            "")
            << name;
    }
}

// Start-up failures, each with its text number; nothing stays running after them.
TEST_F(UsbSessionTest, FailuresByTextNumber) {
    struct Case {
        const char* name;
        std::function<void(UsbSessionTest&, SessionOptions&)> prepare;
        uint32_t textId;
    };
    const Case cases[] = {
        {"no device behind the USB adapter",
         [](UsbSessionTest&, SessionOptions&) {
             TrovNet::CGateway::SetAdapterSource(
                 std::make_shared<FixedAdapters>(std::vector<TrovNet::AdapterInfo>{}));
         },
         10203},
        {"the daemon cannot be started",
         [](UsbSessionTest& t, SessionOptions& o) {
             o.service.lockPath = t.m_work / "no-daemon.lock";
             o.service.daemonPath = t.m_work / "no-such-daemon";
             o.service.startLimitMs = 2000;
         },
         10035},
        // Last: the second disk stays in the tree.
        {"two device disks",
         [](UsbSessionTest& t, SessionOptions&) {
             TrovTest::AddDeviceDisk(t.m_sys, "2-1", "sdy", "8:32", "8:33");
         },
         10200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionOptions o = Options();
        c.prepare(*this, o);
        CSession session(o);
        UserMessage failure;
        EXPECT_FALSE(session.Start(failure));
        EXPECT_EQ(failure.textId, c.textId) << failure.text;
        EXPECT_EQ(failure.captionId, 10031u);
        EXPECT_FALSE(session.IsRunning());
    }
}

// Wi-Fi mode: no device disk (the short search), the network manager's test double, no
// device reachable: the session starts with its loopback server only, the receive box in
// the home folder and no drive stores.
class WifiSessionTest : public TrovTest::WlanBusFixture {
protected:
    void SetUp() override {
        TrovTest::WlanBusFixture::SetUp();
        std::string error;
        ASSERT_TRUE(TrovUtil::CTextCatalogue::Instance().LoadDefault(&error)) << error;
        TrovNet::CGateway::SetAdapterSource(
            std::make_shared<FixedAdapters>(std::vector<TrovNet::AdapterInfo>{}));
        ASSERT_TRUE(m_daemon.Start("program_folders=" + m_home.dir.path() + "\n"));
    }
    void TearDown() override {
        TrovNet::CGateway::SetAdapterSource(nullptr);
        TrovTest::WlanBusFixture::TearDown();
    }
    SessionOptions Options() {
        SessionOptions o = DeviceOptions(m_home, m_sys.root(), m_daemon, FreePort(), "127.64.1.1");
        o.wlanBusAddress = m_address;
        return o;
    }

    Home m_home;
    TrovTest::FakeSysfs m_sys;
    DryRunDaemon m_daemon;
};

TEST_F(WifiSessionTest, StartsWithoutTheDevice) {
    StartMock("{}");
    m_home.Set("CONFIRM_STARTASCLIENT", "1");
    TrovTest::ScriptedAsker asker;
    TrovApp::Reply tick;
    tick.answer = TrovApp::Answer::Ok;
    tick.values = {{TrovApp::kValueDontAskAgain, "1"}};
    asker.Script(TrovApp::QuestionId::StartAsClient, tick);
    SessionOptions o = Options();
    o.asker = &asker;
    CSession session(o);
    UserMessage failure;
    ASSERT_TRUE(session.Start(failure)) << failure.text;
    EXPECT_EQ(session.SoftwareType(), 1u);
    EXPECT_NE(session.Global().hWLan, nullptr);
    EXPECT_EQ(session.MemberAddress(), "");
    EXPECT_EQ(session.Global().strRecvPath.Value(), m_home.dir / "_RECVBOX");
    // "Do not show again" was ticked: the key now says 0.
    EXPECT_EQ(TrovUtil::CIniFile::GetProfileInt("MISC", "CONFIRM_STARTASCLIENT", 9, m_home.ini()),
              0);
    session.Shutdown();
    EXPECT_EQ(session.Global().hWLan, nullptr);
}

TEST_F(WifiSessionTest, NoNetworkManagerStopsStartUp) {
    // No test double on the bus: the network manager does not answer.
    CSession session(Options());
    UserMessage failure;
    EXPECT_FALSE(session.Start(failure));
    EXPECT_EQ(failure.textId, 10063u);
    EXPECT_NE(failure.text.find("NetworkManager"), std::string::npos) << failure.text;
}

}  // namespace
