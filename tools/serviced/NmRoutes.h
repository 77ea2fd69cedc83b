// CNmRoutes: host routes on one network device through the system's network service
// (NetworkManager) over D-Bus. A route is added by reapplying the device's applied
// connection with one more IPv4 route ("route-data": dest, prefix 32, next-hop), so the
// service owns it and removes it with the connection; nothing is written to the kernel's
// table directly. Calls are synchronous with a time limit.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace TrovServiced {

struct NmAnswer {
    enum class Kind { Ok, NotAuthorized, ServiceMissing, NoDevice, Failed };
    Kind kind = Kind::Failed;
    std::string text;
    bool ok() const { return kind == Kind::Ok; }
};

// One IPv4 route of a connection: dest/prefix, next-hop empty when direct.
struct NmRoute {
    std::string dest;
    unsigned prefix = 32;
    std::string nextHop;
};

class CNmRoutes {
public:
    static constexpr int kCallLimitMs = 20000;

    // nullptr and the reason when the bus cannot be reached (empty address: the system bus).
    static std::unique_ptr<CNmRoutes> Connect(const std::string& busAddress, std::string& error);
    ~CNmRoutes();
    CNmRoutes(const CNmRoutes&) = delete;
    CNmRoutes& operator=(const CNmRoutes&) = delete;

    // The IPv4 routes of the connection applied to the device with that interface name.
    NmAnswer Routes(const std::string& interface, std::vector<NmRoute>& out);
    // Adds one route to that connection and reapplies it.
    NmAnswer AddRoute(const std::string& interface, const NmRoute& route);

    struct Impl;

private:
    explicit CNmRoutes(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace TrovServiced
