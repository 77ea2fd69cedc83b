// Host routes for the records NetGateway, NetAddress and NetAddressViaGateway, through the
// system's network service (NetworkManager): only on the network interface of the device's
// USB network adapter (found by its USB ids in sysfs), only /32 routes, never replacing a
// route that exists. The gateway must be a host of that interface's directly connected
// network; it is pinned to the interface (GW/32) and remembered for NetAddress. An address
// gets a /32 route via the gateway, or on the interface itself when it lies on that network.
// A route that exists already with the same way out is left as it is (the records repeat);
// one with another way out, in the kernel's table or in the connection, refuses the record.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/serviced/NmRoutes.h"
#include "tools/serviced/RecordExecutor.h"
#include "tools/serviced/SafetyChecks.h"
#include "tools/serviced/ServicedConfig.h"

namespace TrovServiced {

// One /32 route of the kernel's main table (host byte order; gateway 0: on the link).
struct HostRoute {
    std::string interface;
    uint32_t dest = 0;
    uint32_t gateway = 0;
};

// The host routes of /proc/net/route.
std::vector<HostRoute> ReadHostRoutes();

class CRouteExecutor : public CRecordExecutor {
public:
    using NetsSource = std::function<std::vector<ConnectedNet>()>;
    using RoutesSource = std::function<std::vector<HostRoute>()>;
    CRouteExecutor(bool dryRun, const ServicedConfig& config, NetsSource nets = ReadConnectedNets,
                   RoutesSource routes = ReadHostRoutes);
    ExecOutcome Carry(const TrovApp::ServiceRecord& record) override;

private:
    // The connected networks of the device's interfaces, or why there are none.
    std::string DeviceNets(std::vector<ConnectedNet>& nets);
    ExecOutcome Gateway(const std::string& gateway);
    ExecOutcome Route(const std::string& address, const std::string& gateway);
    ExecOutcome Add(const std::string& dest, const std::string& nextHop,
                    const std::string& interface);

    const ServicedConfig& m_config;
    NetsSource m_nets;
    RoutesSource m_routes;
    std::string m_gateway;  // the last gateway announced
    std::mutex m_lock;
    std::unique_ptr<CNmRoutes> m_client;
};

}  // namespace TrovServiced
