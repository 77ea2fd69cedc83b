// Host routes through the device's gateway (see RouteExecutor.h).
#include "tools/serviced/RouteExecutor.h"

#include "tools/serviced/ChildProcess.h"

namespace TrovServiced {

CRouteExecutor::CRouteExecutor(bool dryRun, std::string ipTool, NetsSource nets)
    : CRecordExecutor(dryRun), m_ipTool(std::move(ipTool)), m_nets(std::move(nets)) {}

std::vector<std::string> CRouteExecutor::RouteArgs(const std::string& address,
                                                   const std::string& gateway,
                                                   const std::string& interface,
                                                   bool direct) const {
    std::vector<std::string> a = {m_ipTool, "-4", "route", "replace", address + "/32"};
    if (!direct)
        a.insert(a.end(), {"via", gateway});
    a.insert(a.end(), {"dev", interface});
    return a;
}

ExecOutcome CRouteExecutor::Run(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args)
        text += (text.empty() ? "" : " ") + a;
    if (DryRun())
        return ExecOutcome::WouldDo(text);
    std::string err;
    const int code = RunProgramAndWait(args, err);
    if (code != 0)
        return ExecOutcome::Failed(text + ": " +
                                   (code < 0 ? err : "exit code " + std::to_string(code)));
    return ExecOutcome::Done(text);
}

ExecOutcome CRouteExecutor::Route(const std::string& address, const std::string& gateway) {
    std::string err = CheckRouteAddress(address);
    if (!err.empty())
        return ExecOutcome::Refused(err);
    const std::vector<ConnectedNet> nets = m_nets();
    std::string interface;
    err = CheckGateway(gateway, nets, interface);
    if (!err.empty())
        return ExecOutcome::Refused(err);
    uint32_t a = 0;
    ParseIPv4(address, a);
    return Run(RouteArgs(address, gateway, interface, OnConnectedNet(a, interface, nets)));
}

ExecOutcome CRouteExecutor::Carry(const TrovApp::ServiceRecord& r) {
    using K = TrovApp::ServiceRecordKind;
    switch (r.kind) {
        case K::NetGateway: {
            const std::vector<ConnectedNet> nets = m_nets();
            std::string interface;
            const std::string err = CheckGateway(r.gateway, nets, interface);
            if (!err.empty())
                return ExecOutcome::Refused(err);
            m_gateway = r.gateway;
            return Run(RouteArgs(r.gateway, r.gateway, interface, true));
        }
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

}  // namespace TrovServiced
