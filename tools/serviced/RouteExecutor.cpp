// Host routes on the device's network interface through NetworkManager (see RouteExecutor.h).
#include "tools/serviced/RouteExecutor.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace TrovServiced {

namespace {

using TrovApp::ServiceReason;

std::string Dotted(uint32_t hostOrder) {
    in_addr a{};
    a.s_addr = htonl(hostOrder);
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

}  // namespace

// Keeps only routes whose mask is FFFFFFFF, which are /32 host routes. A direct route has gateway
// 0. Lines with fewer than eight fields are skipped, and a file that cannot be opened gives an
// empty list.
std::vector<HostRoute> ReadHostRoutes() {
    std::vector<HostRoute> out;
    std::ifstream in("/proc/net/route");
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string iface, dest, gw, flags, refcnt, use, metric, mask;
        if (!(fields >> iface >> dest >> gw >> flags >> refcnt >> use >> metric >> mask))
            continue;
        if (mask != "FFFFFFFF")
            continue;
        HostRoute r;
        r.interface = iface;
        // The kernel writes the addresses in network byte order as hexadecimal numbers.
        r.dest = ntohl(static_cast<uint32_t>(std::stoul(dest, nullptr, 16)));
        r.gateway = ntohl(static_cast<uint32_t>(std::stoul(gw, nullptr, 16)));
        out.push_back(r);
    }
    return out;
}

CRouteExecutor::CRouteExecutor(bool dryRun, const ServicedConfig& config, NetsSource nets,
                               RoutesSource routes)
    : CRecordExecutor(dryRun),
      m_config(config),
      m_nets(std::move(nets)),
      m_routes(std::move(routes)) {}

// First finds the interfaces of the USB device with netUsbId under sysfsRoot, then keeps only the
// connected nets on those interfaces. The two empty cases give different reasons. An empty return
// text means nets is filled.
std::string CRouteExecutor::DeviceNets(std::vector<ConnectedNet>& nets) {
    const std::vector<std::string> ifaces =
        DeviceNetInterfaces(m_config.sysfsRoot, m_config.netUsbId);
    if (ifaces.empty())
        return "the device's network adapter (" + m_config.netUsbId + ") is not attached";
    nets.clear();
    for (const ConnectedNet& n : m_nets())
        if (std::find(ifaces.begin(), ifaces.end(), n.interface) != ifaces.end())
            nets.push_back(n);
    if (nets.empty())
        return "the device's network interface is not up with an IPv4 address";
    return {};
}

// NetAddress uses the gateway remembered from the last accepted NetGateway record and is refused
// until one has been accepted. NetAddressViaGateway brings its own gateway.
ExecOutcome CRouteExecutor::Carry(const TrovApp::ServiceRecord& r) {
    using K = TrovApp::ServiceRecordKind;
    switch (r.kind) {
        case K::NetGateway:
            return Gateway(r.gateway);
        case K::NetAddress:
            if (m_gateway.empty())
                return ExecOutcome::Refused("no gateway announced yet");
            return Route(r.address, m_gateway);
        case K::NetAddressViaGateway:
            return Route(r.address, r.gateway);
        default:
            break;
    }
    return ExecOutcome::Refused("not a route record");
}

ExecOutcome CRouteExecutor::Gateway(const std::string& gateway) {
    std::vector<ConnectedNet> nets;
    std::string err = DeviceNets(nets);
    if (!err.empty())
        return ExecOutcome::Refused(err, ServiceReason::NotDeviceNet);
    std::string interface;
    err = CheckGateway(gateway, nets, interface);
    if (!err.empty())
        return ExecOutcome::Refused(err + " on the device's network interface",
                                    ServiceReason::NotDeviceNet);
    // The gateway is remembered once its checks pass, before Add, so it stays set even if Add
    // refuses or fails.
    m_gateway = gateway;
    return Add(gateway, {}, interface);
}

// The address is checked before the device's nets are read. The next hop is dropped when the
// address lies on a connected net of the chosen interface, which makes the route direct.
ExecOutcome CRouteExecutor::Route(const std::string& address, const std::string& gateway) {
    std::string err = CheckRouteAddress(address);
    if (!err.empty())
        return ExecOutcome::Refused(err);
    std::vector<ConnectedNet> nets;
    err = DeviceNets(nets);
    if (!err.empty())
        return ExecOutcome::Refused(err, ServiceReason::NotDeviceNet);
    std::string interface;
    err = CheckGateway(gateway, nets, interface);
    if (!err.empty())
        return ExecOutcome::Refused(err + " on the device's network interface",
                                    ServiceReason::NotDeviceNet);
    uint32_t a = 0;
    ParseIPv4(address, a);
    return Add(address, OnConnectedNet(a, interface, nets) ? std::string() : gateway, interface);
}

// Checks for duplicates twice: first in the kernel table from m_routes, then in the service's
// connection. A route with the same destination and the same interface and next hop is Done as
// "there already". Any other route to that destination is refused with RouteExists, and no route
// is ever replaced. The kernel check runs before dry-run, so dry-run also reports existing routes.
ExecOutcome CRouteExecutor::Add(const std::string& dest, const std::string& nextHop,
                                const std::string& interface) {
    const std::string text =
        "route " + dest + "/32 " + (nextHop.empty() ? "" : "via " + nextHop + " ") + "dev " +
        interface;
    uint32_t d = 0, gw = 0;
    ParseIPv4(dest, d);
    if (!nextHop.empty())
        ParseIPv4(nextHop, gw);
    for (const HostRoute& r : m_routes()) {
        if (r.dest != d)
            continue;
        if (r.interface == interface && r.gateway == gw)
            return ExecOutcome::Done(text + ": there already");
        return ExecOutcome::Refused(text + ": a route to " + dest + " exists (" +
                                        (r.gateway ? "via " + Dotted(r.gateway) + " " : "") +
                                        "dev " + r.interface + ") and is not replaced",
                                    ServiceReason::RouteExists);
    }
    if (DryRun())
        return ExecOutcome::WouldDo(text);
    std::lock_guard<std::mutex> g(m_lock);
    // The client connects on first use under m_lock and is kept for later records. A failed
    // connect is tried again with the next record.
    if (!m_client) {
        std::string error;
        m_client = CNmRoutes::Connect(m_config.busAddress, error);
        if (!m_client)
            return ExecOutcome::Failed(text + ": " + error, ServiceReason::ServiceMissing);
    }
    // Maps a service answer to an outcome. NotAuthorized and NoDevice become refusals with their
    // own reasons, ServiceMissing becomes a failure, and anything else is a plain failure.
    auto fromAnswer = [&](const NmAnswer& a) {
        switch (a.kind) {
            case NmAnswer::Kind::NotAuthorized:
                return ExecOutcome::Refused(text + ": the system's policy does not allow it (" +
                                                a.text + ")",
                                            ServiceReason::NotAuthorized);
            case NmAnswer::Kind::ServiceMissing:
                return ExecOutcome::Failed(
                    text + ": the network service (NetworkManager) does not answer (" + a.text +
                        ")",
                    ServiceReason::ServiceMissing);
            case NmAnswer::Kind::NoDevice:
                return ExecOutcome::Refused(text + ": the network service does not manage " +
                                                interface + " (" + a.text + ")",
                                            ServiceReason::NotDeviceNet);
            default:
                break;
        }
        return ExecOutcome::Failed(text + ": " + a.text);
    };
    std::vector<NmRoute> routes;
    NmAnswer a = m_client->Routes(interface, routes);
    if (!a.ok())
        return fromAnswer(a);
    // Unlike the kernel check, this compares destination and next hop as text and also requires
    // prefix 32.
    for (const NmRoute& r : routes) {
        if (r.dest != dest)
            continue;
        if (r.prefix == 32 && r.nextHop == nextHop)
            return ExecOutcome::Done(text + ": there already");
        return ExecOutcome::Refused(text + ": the connection has another route to " + dest +
                                        " and it is not replaced",
                                    ServiceReason::RouteExists);
    }
    a = m_client->AddRoute(interface, {dest, 32, nextHop});
    if (!a.ok())
        return fromAnswer(a);
    return ExecOutcome::Done(text);
}

}  // namespace TrovServiced
