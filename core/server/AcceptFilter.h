// The accept filter of a peer server. A server on a device-network address accepts peers from
// the subnet of the interface that holds that address and from the member subnets that
// discovery published; the loopback server accepts loopback peers only. Everything else is
// closed before a worker sees it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace TrovCore {

struct CSubnet {
    uint32_t net = 0;   // host byte order
    uint32_t mask = 0;  // host byte order
    bool Contains(uint32_t addr) const { return (addr & mask) == net; }
    // "a.b.c.d/len" or "a.b.c.d" (a /32). False on malformed text.
    static bool Parse(const std::string& text, CSubnet& out);
};

class CAcceptFilter {
public:
    // The filter for a server listening on listenIp. loopbackServer: only 127.0.0.0/8.
    static CAcceptFilter ForServer(const std::string& listenIp, bool loopbackServer);
    // A filter over the given subnets (tests; servers with a fixed set-up).
    explicit CAcceptFilter(std::vector<CSubnet> subnets, bool useMemberSubnets = false)
        : m_subnets(std::move(subnets)), m_bMemberSubnets(useMemberSubnets) {}

    bool operator()(const std::string& peerIp) const;

    // Subnets of the member addresses found by discovery (replaced whole). They belong to
    // the calling thread's member; a filter consults those of the thread it runs on (a
    // server's reactor, which carries the server's context).
    static void SetMemberSubnets(std::shared_ptr<const std::vector<CSubnet>> subnets);

    const std::vector<CSubnet>& Subnets() const { return m_subnets; }

private:
    std::vector<CSubnet> m_subnets;
    bool m_bMemberSubnets = false;
};

}  // namespace TrovCore
