// TrovNet::CDnsSdAgent: finds the members of the local network without a device, through the
// desktop's mDNS responder (avahi-daemon, over D-Bus with libavahi-client). It announces this
// member as a service of the program's own type on its peer port, with its id and name as TXT
// records, and browses for the others; every address it resolves is a candidate for member
// discovery, reported once when its first service appears and once when its last service is
// gone (the member's goodbye, or its record expired).
//
// Announcing and browsing happen only on the network interface that holds this member's own
// address: an address that no interface holds, or a loopback one, leaves the agent idle, so
// members on loopback addresses (tests, the demo) never reach the machine's real adapters.
// Without a running avahi-daemon the agent waits for one (and for its return after a
// restart); nothing else depends on it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace TrovNet {

inline constexpr const char* kDnsSdServiceType = "_quillora._tcp";

struct DnsSdAnnouncement {
    std::string id;    // TXT "id="
    std::string name;  // TXT "name="; also the service's name (made unique by the responder)
    uint16_t port = 0;
};

class CDnsSdAgent {
public:
    // Called on the agent's thread; they must return quickly and must not call the agent.
    struct Listener {
        std::function<void(const std::string& address)> found;
        std::function<void(const std::string& address)> lost;
    };

    CDnsSdAgent();
    // Stops (withdrawing the announcement).
    ~CDnsSdAgent();
    CDnsSdAgent(const CDnsSdAgent&) = delete;
    CDnsSdAgent& operator=(const CDnsSdAgent&) = delete;

    // Starts on the interface that holds localIp: browsing, and announcing when 'announce' is
    // given. False, with the reason, when no usable interface holds the address or the client
    // library cannot start; a missing daemon is not a failure (the agent waits for it).
    bool Start(const std::string& localIp, const DnsSdAnnouncement* announce, Listener listener,
               std::string& error);
    // Withdraws the announcement and stops browsing; no listener call follows its return.
    void Stop();

    // The addresses found now, in the order they were found.
    std::vector<std::string> Addresses() const;
    // Waits up to limitMs until the first browse has reported everything the responder knew
    // and every service then seen was resolved (or failed); true when that happened.
    bool WaitSettled(uint32_t limitMs) const;
    // True while connected to the daemon.
    bool Connected() const;

    // The index of the non-loopback interface that holds the IPv4 address; -1 when none does.
    static int InterfaceOf(const std::string& ipv4);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace TrovNet
