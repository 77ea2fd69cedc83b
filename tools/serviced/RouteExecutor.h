// Host routes for the records NetGateway, NetAddress and NetAddressViaGateway. The gateway
// must be a host of a directly connected network; the gateway itself is pinned to its
// interface (GW/32 dev IF) and remembered for NetAddress. An address gets a /32 route via
// the gateway, or on the gateway's interface when it lies on that network itself. Only /32
// routes are ever made, so the default route is never touched. "ip route replace" runs with
// an argument vector (no shell).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/serviced/RecordExecutor.h"
#include "tools/serviced/SafetyChecks.h"

namespace TrovServiced {

class CRouteExecutor : public CRecordExecutor {
public:
    using NetsSource = std::function<std::vector<ConnectedNet>()>;
    CRouteExecutor(bool dryRun, std::string ipTool, NetsSource nets = ReadConnectedNets);
    ExecOutcome Carry(const TrovApp::ServiceRecord& record) override;

    // The argument vector of one route (for tests).
    std::vector<std::string> RouteArgs(const std::string& address, const std::string& gateway,
                                       const std::string& interface, bool direct) const;

private:
    ExecOutcome Route(const std::string& address, const std::string& gateway);
    ExecOutcome Run(const std::vector<std::string>& args);

    std::string m_ipTool;
    NetsSource m_nets;
    std::string m_gateway;  // the last gateway announced
};

}  // namespace TrovServiced
