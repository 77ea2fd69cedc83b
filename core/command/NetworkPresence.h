// Presence test of a host on this PC's local networks: is the address answered at the link
// layer (ARP), whether or not anything listens on it. Only addresses inside the subnet of one
// of this PC's interfaces are probed; anything else is "not present" without a packet sent.
#pragma once

#include <string>

namespace TrovCore {

enum class PresenceProbe {
    Auto,            // an ARP request when this process may send one, else the neighbour table
    ArpRequest,      // raw ARP request and reply (needs CAP_NET_RAW)
    NeighbourTable,  // nudge the kernel's own resolution with one UDP datagram, then read
                     // the neighbour table
};

// Waits at most Timings().arpProbeLimitMs.
bool IsHostPresent(const std::string& ip, PresenceProbe how = PresenceProbe::Auto);

}  // namespace TrovCore
