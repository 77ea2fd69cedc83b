// The companion daemon's host routes through the network service: the route executor against
// the NetworkManager test double (tests/app/nm_routes_template.py) on a private system bus.
// Exactly the /32 routes land in the connection of the device's USB network interface (found
// through a fake sysfs tree), and every way a route record is refused is in one table.
#include <gtest/gtest.h>

#include "app/service/ServiceRefusal.h"
#include "tests/app/support/UDisksSystem.h"
#include "tests/support/FakeSysfs.h"
#include "tests/support/SkipOrFail.h"
#include "tools/serviced/RouteExecutor.h"

using namespace TrovServiced;
using namespace TrovApp;

namespace {

// The test double's source, wherever the test runs from.
std::string TemplatePath() {
    return std::string(QUILLORA_TESTS_SOURCE_DIR) + "/app/nm_routes_template.py";
}

// 10.0.0.2/24 on the device's interface, 192.168.5.10/24 on another one.
std::vector<ConnectedNet> Nets() {
    return {{"enx001122", 0x0A000002, 0xFFFFFF00}, {"eth7", 0xC0A8050A, 0xFFFFFF00}};
}

// The kernel's table has a host route to 198.51.100.7 on the other interface.
std::vector<HostRoute> KernelRoutes() {
    return {{"eth7", 0xC6336407, 0}};
}

std::vector<std::string> RoutesOf(CNmRoutes& nm, const std::string& iface) {
    std::vector<NmRoute> routes;
    EXPECT_TRUE(nm.Routes(iface, routes).ok());
    std::vector<std::string> out;
    for (const NmRoute& r : routes)
        out.push_back(r.dest + "/" + std::to_string(r.prefix) +
                      (r.nextHop.empty() ? "" : " via " + r.nextHop));
    return out;
}

ServiceRecord Route(ServiceRecordKind kind, const std::string& address,
                    const std::string& gateway = {}) {
    return ServiceRecord{kind, address, gateway, {}, {}, {}};
}

class ServiceRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        TrovTest::AddInstalledAdapter(m_sys, "1-2");  // its interface: enx001122
        m_config.sysfsRoot = m_sys.root();
    }
    // A bus with the double; false (and the test skipped or failed) when it cannot run.
    bool StartDouble(TrovTest::PrivateSystemBus& bus, const std::string& parameters) {
        m_config.busAddress = bus.Address();
        return bus.Ready() &&
               bus.StartMock(TemplatePath(), "org.freedesktop.NetworkManager", parameters);
    }
    TrovTest::FakeSysfs m_sys;
    ServicedConfig m_config;
};

}  // namespace

TEST_F(ServiceRoutes, OnlyHostRoutesOnTheDevicesInterface) {
    TrovTest::PrivateSystemBus bus;
    if (!StartDouble(bus, R"({"devices": {"enx001122": [{"dest": "192.0.2.50", "prefix": 32,
                             "next-hop": "10.0.0.9"}], "eth7": []}})"))
        TROV_SKIP_OR_FAIL_IN_CI("the NetworkManager double (python3-dbusmock) does not run");
    CRouteExecutor routes(false, m_config, Nets, KernelRoutes);
    using K = ServiceRecordKind;
    using O = ExecOutcome::Kind;
    using R = ServiceReason;
    struct Row {
        ServiceRecord record;
        O kind;
        R reason;
        std::string words;
    };
    const Row rows[] = {
        {Route(K::NetAddress, "172.16.3.4"), O::Refused, R::Other, "no gateway announced"},
        {Route(K::NetGateway, {}, "10.0.0.1"), O::Done, R::None, "route 10.0.0.1/32 dev enx001122"},
        {Route(K::NetAddress, "172.16.3.4"), O::Done, R::None,
         "route 172.16.3.4/32 via 10.0.0.1 dev enx001122"},
        {Route(K::NetAddressViaGateway, "10.0.0.77", "10.0.0.1"), O::Done, R::None,
         "route 10.0.0.77/32 dev enx001122"},
        // The records repeat: a route that is there already stays as it is.
        {Route(K::NetAddress, "172.16.3.4"), O::Done, R::None, "there already"},
        // Refused: another interface, an existing route, not a host address.
        {Route(K::NetGateway, {}, "192.168.5.1"), O::Refused, R::NotDeviceNet,
         "on the device's network interface"},
        {Route(K::NetAddressViaGateway, "172.16.9.9", "192.168.5.1"), O::Refused, R::NotDeviceNet,
         "on the device's network interface"},
        {Route(K::NetAddress, "198.51.100.7"), O::Refused, R::RouteExists,
         "exists (dev eth7) and is not replaced"},
        {Route(K::NetAddress, "192.0.2.50"), O::Refused, R::RouteExists,
         "another route to 192.0.2.50"},
        {Route(K::NetAddress, "0.0.0.0"), O::Refused, R::Other, "0.0.0.0"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(ServiceRecordKindName(r.record.kind)) + " " + r.words);
        const ExecOutcome out = routes.Carry(r.record);
        EXPECT_EQ(out.kind, r.kind) << out.text;
        EXPECT_EQ(out.reason, r.reason) << out.text;
        EXPECT_NE(out.text.find(r.words), std::string::npos) << out.text;
    }
    std::string error;
    auto nm = CNmRoutes::Connect(bus.Address(), error);
    ASSERT_TRUE(nm) << error;
    EXPECT_EQ(RoutesOf(*nm, "enx001122"),
              (std::vector<std::string>{"192.0.2.50/32 via 10.0.0.9", "10.0.0.1/32",
                                        "172.16.3.4/32 via 10.0.0.1", "10.0.0.77/32"}));
    EXPECT_EQ(RoutesOf(*nm, "eth7"), std::vector<std::string>{});
}

// The network service's own refusals reach the sender as reasons with their texts.
TEST_F(ServiceRoutes, PolicyAndMissingServiceAreToldApart) {
    TrovTest::PrivateSystemBus bus;
    if (!StartDouble(bus, R"({"devices": {"enx001122": []}, "deny": true})"))
        TROV_SKIP_OR_FAIL_IN_CI("the NetworkManager double (python3-dbusmock) does not run");
    struct Row {
        std::string bus;
        ServiceReason reason;
        uint32_t text;
    };
    const Row rows[] = {
        {bus.Address(), ServiceReason::NotAuthorized, kTextRouteNotAuthorized},
        {"unix:path=/nonexistent/system_bus_socket", ServiceReason::ServiceMissing,
         kTextNetServiceMissing},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bus);
        m_config.busAddress = row.bus;
        CRouteExecutor routes(false, m_config, Nets, KernelRoutes);
        const ExecOutcome out = routes.Carry(Route(ServiceRecordKind::NetGateway, {}, "10.0.0.1"));
        EXPECT_EQ(out.reason, row.reason) << out.text;
        ServiceSendResult sent;
        sent.status = ServiceSendStatus::Done;
        sent.reply = ReplyOf(out);
        EXPECT_EQ(ServiceRefusalText(ServiceRecordKind::NetGateway, sent), row.text);
    }
}
