// Discovery with an injected adapter table and the device simulator on loopback: which
// adapters are probed, the fixed-address mode, the member addresses derived from linked
// devices' MACs and the DHCP table, and the route-table reading of the Linux source.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>

#include "net/device/TrovNetApi.h"
#include "net/discovery/AdapterTable.h"
#include "net/discovery/LinuxAdapters.h"
#include "net/discovery/NetGlobal.h"
#include "net/http/CancelToken.h"
#include "shared/GlobalData.h"
#include "tests/net/SimFixture.h"
#include "tests/support/SkipOrFail.h"
#include "tests/support/TempDir.h"
#include "util/config/HomeFolder.h"
#include "util/config/IniFile.h"
#include "util/config/Timing.h"

namespace TrovNet {
// Gives the tests a way to call CTrovNetApi::MAC2IP from a class in the TrovNet namespace; it only
// forwards the arguments.
class CTrovNetApiTestPeer {
public:
    static void Mac2Ip(const std::string& mac, int keep, std::string& a, std::string& b) {
        CTrovNetApi::MAC2IP(mac, keep, a, b);
    }
};
}  // namespace TrovNet

namespace {

using TrovNet::AdapterInfo;
using TrovNet::CGateway;
using TrovNet::CTrovNetApi;

// Adapter source handed to CGateway by the fixture: Read copies out table, returns ok, and counts
// calls in reads so a test can prove the table was never consulted.
class FakeAdapters : public TrovNet::IAdapterSource {
public:
    bool Read(std::vector<AdapterInfo>& out) override {
        ++reads;
        out = table;
        return ok;
    }
    std::vector<AdapterInfo> table;
    bool ok = true;
    int reads = 0;
};

AdapterInfo Adapter(uint32_t type, const char* desc, const char* ip, const char* gateway) {
    AdapterInfo a;
    a.nType = type;
    a.strDescription = desc;
    a.strAddress = ip;
    a.strMask = "255.255.255.0";
    a.strGateway = gateway;
    return a;
}

TEST(Mac2IpTest, DerivesAddressesFromTheLastThreeBytes) {
    struct Case {
        const char* mac;
        int keep;
        const char* gateway;
        const char* net;
    };
    // The three bytes after the first three give the octets: 7A 1B 2C is 122.27.44. With keep 1
    // the gateway is those octets then .1 and the net is 10 then the octets; with keep 0 the last
    // octet is first lowered by one, so 2C gives 43 and 00 wraps to 255 without borrowing. Hex
    // case does not matter, characters past the twelfth are ignored, and fewer than twelve leave
    // both outputs as they were.
    const Case cases[] = {
        {"0011227A1B2C", 1, "122.27.44.1", "10.122.27.44"},
        {"0011227A1B2C", 0, "122.27.43.1", "10.122.27.43"},
        {"001122c0a84f", 0, "192.168.78.1", "10.192.168.78"},
        {"001122000000", 0, "0.0.255.1", "10.0.0.255"},  // 00 wraps
        {"0011227A1B2C99", 1, "122.27.44.1", "10.122.27.44"},
        {"0011227A1B2", 1, "unset", "unset"},  // too short: nothing changes
    };
    for (const Case& c : cases) {
        std::string gateway = "unset", net = "unset";
        TrovNet::CTrovNetApiTestPeer::Mac2Ip(c.mac, c.keep, gateway, net);
        EXPECT_EQ(gateway, c.gateway) << c.mac << " " << c.keep;
        EXPECT_EQ(net, c.net) << c.mac << " " << c.keep;
    }
}

TEST(RouteTableTest, DefaultGatewayPerInterface) {
    const std::string table =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
        "wlan0\t00000000\t010A000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
        "wlan0\t00000000\t020A000A\t0003\t0\t0\t50\t00000000\t0\t0\t0\n"
        "usb0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"
        "bad line\n";
    const auto gateways = TrovNet::LinuxAdapters::DefaultGateways(table);
    ASSERT_EQ(gateways.size(), 2u);
    EXPECT_EQ(gateways.at("eth0"), "192.168.1.1");
    EXPECT_EQ(gateways.at("wlan0"), "10.0.10.2");  // the lowest metric wins
}

class AdapterTableTest : public ::testing::Test {
protected:
    // The fake is installed before each test and cleared with nullptr afterwards, so no later test
    // sees a table it never set.
    void SetUp() override { CGateway::SetAdapterSource(m_fake); }
    void TearDown() override { CGateway::SetAdapterSource(nullptr); }
    std::shared_ptr<FakeAdapters> m_fake = std::make_shared<FakeAdapters>();
};

TEST_F(AdapterTableTest, FiltersByTypeAndDescriptionAndFillsTheGateway) {
    m_fake->table = {
        Adapter(6, "Ethernet adapter eth0", "10.0.0.7", ""),
        Adapter(6, "Ethernet adapter eth1", "0.0.0.0", "10.9.9.1"),
        Adapter(71, "Wireless adapter wlan0", "192.168.3.20", "192.168.3.254"),
        Adapter(6, "Bridge br0", "172.16.0.5", "0.0.0.0"),
        Adapter(24, "Loopback lo", "127.0.0.1", ""),
    };
    struct Case {
        uint32_t type;
        const char* desc;
        std::vector<std::string> ips;
        std::vector<std::string> gateways;
    };
    const Case cases[] = {
        {6, "Ethernet", {"10.0.0.7"}, {"10.0.0.1"}},
        {6, nullptr, {"10.0.0.7", "172.16.0.5"}, {"10.0.0.1", "172.16.0.1"}},
        {71, "", {"192.168.3.20"}, {"192.168.3.254"}},
        {0,
         nullptr,
         {"10.0.0.7", "192.168.3.20", "172.16.0.5", "127.0.0.1"},
         {"10.0.0.1", "192.168.3.254", "172.16.0.1", "127.0.0.1"}},
    };
    for (const Case& c : cases) {
        std::vector<CGateway::_struct_IP_ADDRESS> out;
        CGateway::GetAdapterAddresses(out, c.type, c.desc);
        ASSERT_EQ(out.size(), c.ips.size()) << c.type;
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].strIP, c.ips[i]);
            EXPECT_EQ(out[i].strGateway, c.gateways[i]);
        }
    }
    // A failed read yields an empty list even though the fake still copied its table out.
    m_fake->ok = false;
    std::vector<CGateway::_struct_IP_ADDRESS> out;
    CGateway::GetAdapterAddresses(out, 0, nullptr);
    EXPECT_TRUE(out.empty());
}

// The simulator on loopback with a free port, and the global data block.
class DiscoveryTest : public AdapterTableTest {
protected:
    // TearDown undoes these in reverse: adapter source, the home folder the ini file is written
    // under, a 2000 ms device HTTP limit, then the global block that GetGateway and discovery
    // read.
    void SetUp() override {
        AdapterTableTest::SetUp();
        TrovUtil::SetHomeFolder(m_home.path());
        TrovUtil::Timing t;
        t.deviceHttpLimitMs = 2000;
        // Held in an optional so it is built here, after its limit is filled in, and lives until
        // the fixture is destroyed.
        m_timing.emplace(t);
        TrovNet::SetGlobalDataPointer(&m_global);
    }
    void TearDown() override {
        TrovNet::SetGlobalDataPointer(nullptr);
        TrovUtil::SetHomeFolder("");
        AdapterTableTest::TearDown();
    }
    // Starts the simulator on the given addresses with the given state lines.
    void StartSim(const std::vector<std::string>& listens, const std::string& state) {
        // Each listen address becomes its own --listen pair; with port 0 the simulator picks the
        // port, and its address is read back after start.
        std::vector<std::string> argv = {TrovTest::ToolPath("quillora-devicesim"), "--control"};
        for (const std::string& l : listens) {
            argv.push_back("--listen");
            argv.push_back(l);
        }
        std::string error;
        ASSERT_TRUE(m_sim.Start(argv, error)) << error;
        m_host = m_sim.Address();
        // State is loaded through the control path after start; any answer but "ok\n" stops the
        // test.
        ASSERT_EQ(TrovTest::SimControl(m_host, "POST", "/_sim/state", state), "ok\n");
    }
    // "Host" of every request the simulator received, with its path.
    std::vector<std::string> Requests() {
        std::vector<std::string> out;
        for (const std::string& raw : TrovTest::SimRequests(m_host)) {
            // Offset 8 skips "\r\nHost: " and offset 5 skips "POST ", so each entry reads "host
            // path".
            const size_t host = raw.find("\r\nHost: ") + 8;
            out.push_back(raw.substr(host, raw.find("\r\n", host) - host) + " " +
                          raw.substr(5, raw.find(' ', 5) - 5));
        }
        return out;
    }

    TrovTest::TempDir m_home;
    std::optional<TrovUtil::ScopedTiming> m_timing;
    TrovGlobal::GlobalData m_global;
    TrovTest::SimProcess m_sim;
    std::string m_host;
};

TEST_F(DiscoveryTest, FixedAddressModeReadsTheSettingOnly) {
    // With this flag GetGateway takes the local address from the MISC LOCAL_IP setting alone:
    // without the setting it returns 0 and leaves local unchanged, the written value is cut to 15
    // characters, the gateway is never touched and the adapter table never read.
    m_global.bNoUseTrov = 1;
    std::string gateway = "gw", local = "local";
    EXPECT_EQ(CTrovNetApi::GetGateway(gateway, local), 0);
    EXPECT_EQ(local, "local");
    TrovUtil::CIniFile::WriteProfileString("MISC", "LOCAL_IP", "192.168.200.123456",
                                           TrovUtil::MiscIniPath());
    EXPECT_EQ(CTrovNetApi::GetGateway(gateway, local), 1);
    EXPECT_EQ(local, "192.168.200.123");  // at most 15 characters
    EXPECT_EQ(gateway, "gw");
    EXPECT_EQ(m_fake->reads, 0);
}

TEST_F(DiscoveryTest, MemberAddressesFromLinkedDevicesAndDhcp) {
    StartSim({"127.0.0.1:0"},
             "linked=0011227A1B2C\nlinked=00112200007F\nlinked=short\nlinked=001122C0A84F\n"
             "dhcp=192.168.1.10\ndhcp=192.168.1.11\n");
    std::atomic<int> cancel{0};
    std::vector<std::string> ips = {"already"};
    ASSERT_EQ(CTrovNetApi::GetAllIPsInTrovNet(0, m_host, ips, cancel), 1);
    EXPECT_EQ(ips, (std::vector<std::string>{"already", "122.27.44.100", "0.0.127.100",
                                             "192.168.79.100", "192.168.1.10", "192.168.1.11"}));
    // All three requests go to the given host in this order: the mode query, the linked devices,
    // the DHCP table.
    EXPECT_EQ(Requests(),
              (std::vector<std::string>{m_host + " /goform/ZEPHRON_CGI_APMODE_GET",
                                        m_host + " /goform/ZEPHRON_CGI_WAN_LINKUP_BSSID",
                                        m_host + " /goform/ZEPHRON_CGI_DHCP_TBL"}));

    std::vector<std::string> table;
    ASSERT_EQ(CTrovNetApi::GetDHCPTable(m_host, table), 1);
    EXPECT_EQ(table, (std::vector<std::string>{"192.168.1.10", "192.168.1.11"}));
}

TEST_F(DiscoveryTest, StopsOnFailureAndOnCancel) {
    StartSim({"127.0.0.1:0"}, "linked=0011227A1B2C\ndhcp=192.168.1.10\n");
    std::atomic<int> cancel{0};
    std::vector<std::string> ips;
    // An empty host fails at once with 0 and adds nothing.
    EXPECT_EQ(CTrovNetApi::GetAllIPsInTrovNet(0, "", ips, cancel), 0);

    // A failing DHCP table after the linked devices: 0, but the list has grown.
    ASSERT_TRUE(
        TrovTest::SimFault(m_host, "path=/goform/ZEPHRON_CGI_DHCP_TBL&action=devstatus&value=1"));
    EXPECT_EQ(CTrovNetApi::GetAllIPsInTrovNet(1, m_host, ips, cancel), 0);
    EXPECT_EQ(ips, (std::vector<std::string>{"122.27.44.100"}));

    ips.clear();
    // With the mode query's connection closed, discovery stops before any other request and the
    // list stays empty.
    ASSERT_TRUE(TrovTest::SimFault(m_host, "path=/goform/ZEPHRON_CGI_APMODE_GET&action=close"));
    EXPECT_EQ(CTrovNetApi::GetAllIPsInTrovNet(0, m_host, ips, cancel), 0);
    EXPECT_TRUE(ips.empty());

    // Counted before the already-set cancel; the same count afterwards shows that no request went
    // out.
    const size_t before = Requests().size();
    cancel = 1;
    EXPECT_EQ(CTrovNetApi::GetAllIPsInTrovNet(1, m_host, ips, cancel), 0);
    EXPECT_EQ(Requests().size(), before);
}

// A cancel from another thread while discovery waits on a device that never answers ends
// the exchange and discovery with 0. The exchange limit is ten minutes, so nothing but the
// cancel ends it; the test's own limit only guards against a hang.
class DiscoveryCancelTest : public TrovTest::DeviceSimTestBase {};

TEST_F(DiscoveryCancelTest, CancelEndsDiscoveryWaitingOnASilentDevice) {
    // Starts from the current timings and raises only the HTTP limit, installed through a
    // ScopedTiming held for the whole test.
    TrovUtil::Timing slow = TrovUtil::Timings();
    slow.deviceHttpLimitMs = 600000;
    TrovUtil::ScopedTiming limit(slow);
    ASSERT_TRUE(
        TrovTest::SimFault(m_host, "path=/goform/ZEPHRON_CGI_APMODE_GET&action=silent&count=0"));

    // Each way a caller can hand cancellation to GetAllIPsInTrovNet must end the silent exchange.
    enum class Kind { Token, PlainFlag, TokenFlagInScope };
    const std::pair<Kind, const char*> kinds[] = {
        {Kind::Token, "the token overload"},
        {Kind::PlainFlag, "a plain flag"},
        {Kind::TokenFlagInScope, "the flag of the caller's current token"},
    };
    size_t asked = 0;
    for (const auto& [kind, what] : kinds) {
        SCOPED_TRACE(what);
        TrovNet::CCancelToken token;
        std::atomic<int> flag{0};
        std::vector<std::string> ips = {"before"};
        std::promise<int> done;
        std::future<int> result = done.get_future();
        // kind is bound again in the capture because a structured binding cannot be captured
        // directly before C++20; the main thread reads ips only after join.
        std::thread worker([&, kind = kind] {
            int r = -1;
            if (kind == Kind::Token) {
                r = CTrovNetApi::GetAllIPsInTrovNet(0, m_host, ips, token);
            } else if (kind == Kind::PlainFlag) {
                r = CTrovNetApi::GetAllIPsInTrovNet(0, m_host, ips, flag);
            } else {
                // The scope makes token the thread's current one, while the call gets only its
                // flag, so cancellation must arrive through that flag.
                TrovNet::CCancelScope scope(token);
                r = CTrovNetApi::GetAllIPsInTrovNet(0, m_host, ips, token.Flag());
            }
            done.set_value(r);
        });
        // Cancel once the mode query has reached the device (which then stays silent).
        ++asked;
        // Waits up to 2000 × 10 ms, about 20 s, for this round's mode query; asked grows by one
        // per round because earlier rounds' queries stay in the log.
        for (int i = 0; i < 2000 && TrovTest::SimRequests(m_host).size() < asked; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(TrovTest::SimRequests(m_host).size(), asked);
        // Cancelling only once the query is in flight makes the test cover ending a wait, not
        // skipping a request.
        if (kind == Kind::PlainFlag)
            flag = 1;
        else
            token.Cancel();
        // The 60 s wait only guards against a hang; if it expires, the simulator is stopped so
        // join cannot block forever.
        const bool ended = result.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        EXPECT_TRUE(ended);
        if (!ended)
            m_sim.Stop();  // closes the connection, so the worker can be joined
        worker.join();
        if (ended) {
            EXPECT_EQ(result.get(), 0);
        }
        // The entry from before is all that remains: a cancelled discovery appends nothing.
        EXPECT_EQ(ips, std::vector<std::string>{"before"});
    }
    // Nothing went out after the cancelled mode queries.
    EXPECT_EQ(TrovTest::SimRequests(m_host).size(), asked);
}

TEST_F(DiscoveryTest, ApAddressesNeedATwelveDigitMac) {
    StartSim({"127.0.0.1:0"}, "");
    // Eleven, thirteen and zero digits each make GetTrovAPIPs return 0 with both outputs
    // untouched.
    for (const char* mac : {"0011227A1B2", "0011227A1B2C0", ""}) {
        ASSERT_EQ(TrovTest::SimControl(m_host, "POST", "/_sim/state", std::string("wanmac=") + mac),
                  "ok\n");
        std::string a = "a", b = "b";
        EXPECT_EQ(CTrovNetApi::GetTrovAPIPs(m_host, a, b), 0) << mac;
        EXPECT_EQ(a + b, "ab");
    }
    ASSERT_EQ(TrovTest::SimControl(m_host, "POST", "/_sim/state", "wanmac=0011227A1B2C"), "ok\n");
    std::string a, b;
    EXPECT_EQ(CTrovNetApi::GetTrovAPIPs(m_host, a, b), 1);
    // The same derivation as MAC2IP with keep 0: 2C lowered by one gives 43.
    EXPECT_EQ(a, "122.27.43.1");
    EXPECT_EQ(b, "10.122.27.43");
}

// The gateway search probes port 80 of real loopback addresses, one subnet per test process.
class GatewaySearchTest : public DiscoveryTest {
protected:
    void SetUp() override {
        DiscoveryTest::SetUp();
        // Tests run in parallel processes: each takes a free 127.N.0.0/16 of its own.
        std::string error;
        bool started = false;
        for (int attempt = 0; attempt < 5 && !started; ++attempt) {
            // m_second lies in 100..249: pid 1000 gives 100 + 1000 % 150 = 200, and a retry adds
            // 37 before the modulo, giving 237. The range stays within two hex digits for the MAC
            // built in ModeOneAsksTheAccessPointSide.
            m_second = 100 + (getpid() + attempt * 37) % 150;
            m_net = "127." + std::to_string(m_second) + ".";
            // Listeners on .1.1 and .2.1, both at port 80; a failed start tries another subnet, at
            // most five in all.
            started = m_sim.Start({TrovTest::ToolPath("quillora-devicesim"), "--control",
                                   "--listen", m_net + "1.1:80", "--listen", m_net + "2.1:80"},
                                  error);
        }
        if (!started) {
            TROV_SKIP_OR_FAIL_IN_CI("cannot listen on port 80 of loopback (needs root): " + error);
        }
        m_host = m_sim.Address();
    }
    std::string m_net;
    unsigned m_second = 0;
};

TEST_F(GatewaySearchTest, ProbesMatchingAdaptersInOrder) {
    // eth9 has no address and wlan0 is not the wired type, so neither is probed; eth1 derives
    // gateway .3.1, where nothing listens; eth2 derives .1.1, which answers, so eth3 is never
    // reached.
    m_fake->table = {
        Adapter(6, "Ethernet adapter eth9", "0.0.0.0", (m_net + "1.1").c_str()),
        Adapter(71, "Wireless adapter wlan0", (m_net + "2.5").c_str(), (m_net + "2.1").c_str()),
        Adapter(6, "Ethernet adapter eth1", (m_net + "3.7").c_str(), ""),  // nobody at .3.1
        Adapter(6, "Ethernet adapter eth2", (m_net + "1.7").c_str(), ""),  // probed at .1.1
        Adapter(6, "Ethernet adapter eth3", (m_net + "2.7").c_str(), (m_net + "2.1").c_str()),
    };
    std::string gateway, local;
    ASSERT_EQ(CTrovNetApi::GetGateway(gateway, local), 1);
    EXPECT_EQ(gateway, m_net + "1.1");
    EXPECT_EQ(local, m_net + "1.7");
    // One logged request: the probe to .3.1 reached no listener, and the search stopped at the
    // first answer.
    EXPECT_EQ(Requests(), (std::vector<std::string>{m_net + "1.1 /goform/ZEPHRON_CGI_APMODE_GET"}));

    // Over Wi-Fi only the Wi-Fi adapters count, whatever their description.
    m_global.nSoftwareType = 1;
    // With nSoftwareType 1 only type 71 adapters qualify, so wlan0's own gateway .2.1 is probed.
    ASSERT_EQ(CTrovNetApi::GetGateway(gateway, local), 1);
    EXPECT_EQ(gateway, m_net + "2.1");
    EXPECT_EQ(local, m_net + "2.5");

    // The first three entries remain: eth9 without an address, wlan0 of the wrong type for
    // software type 0, and eth1 with nobody at .3.1; no answer gives 0 and both outputs emptied.
    m_fake->table.resize(3);
    m_global.nSoftwareType = 0;
    EXPECT_EQ(CTrovNetApi::GetGateway(gateway, local), 0);
    EXPECT_EQ(gateway + local, "");
}

TEST_F(GatewaySearchTest, ModeOneAsksTheAccessPointSide) {
    // WAN MAC ..7F xx 03: the access-point side is 127.xx.2.1.
    const unsigned second = m_second;
    char mac[13], self[13];
    // %02X writes m_second in hex, so the WAN MAC ends 7F, m_second, 03; lowering 03 to 2 gives
    // 127.m_second.2.1, where the second listener runs.
    std::snprintf(mac, sizeof mac, "0011227F%02X03", second);
    // The entry ending in 02 is expected to be left out of the members, so only the other linked
    // device and the DHCP entry appear.
    std::snprintf(self, sizeof self, "0011227F%02X02", second);  // the device itself
    ASSERT_EQ(TrovTest::SimControl(m_host, "POST", "/_sim/state",
                                   std::string("mode=1\nlinked=0011227A1B2C\nlinked=") + self +
                                       "\ndhcp=10.1.1.2\nwanmac=" + mac),
              "ok\n");
    std::atomic<int> cancel{0};
    std::vector<std::string> ips;
    // Discovery starts at the wired gateway .1.1; in mode 1 it reads the WAN MAC table there, then
    // asks the access-point side for the linked devices and the DHCP table.
    ASSERT_EQ(CTrovNetApi::GetAllIPsInTrovNet(0, m_net + "1.1", ips, cancel), 1);
    EXPECT_EQ(ips, (std::vector<std::string>{"122.27.44.100", "10.1.1.2"}));
    EXPECT_EQ(Requests(),
              (std::vector<std::string>{m_net + "1.1 /goform/ZEPHRON_CGI_APMODE_GET",
                                        m_net + "1.1 /goform/ZEPHRON_CGI_WAN_MAC_TABLE_GET",
                                        m_net + "2.1 /goform/ZEPHRON_CGI_WAN_LINKUP_BSSID",
                                        m_net + "2.1 /goform/ZEPHRON_CGI_DHCP_TBL"}));
}

}  // namespace
