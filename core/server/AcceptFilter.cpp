// Subnet checks of incoming connections.
#include "core/server/AcceptFilter.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include "core/context/CoreContext.h"
#include "shared/Snapshot.h"

namespace TrovCore {

namespace {

// The subnets of the calling thread's member (a server's reactor runs in its context).
TrovGlobal::CSnapshot<std::vector<CSubnet>>& MemberSubnets() {
    // Each server's reactor thread carries its member's context, so this returns the snapshot of
    // the member whose server is running the filter.
    return CCoreContext::Current().MemberSubnets();
}

bool ParseAddr(const std::string& text, uint32_t& out) {
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    out = ntohl(a.s_addr);
    return true;
}

}  // namespace

bool CSubnet::Parse(const std::string& text, CSubnet& out) {
    size_t slash = text.find('/');
    uint32_t addr = 0;
    // With no slash, substr(0, npos) takes the whole text, so the whole text is parsed as the
    // address and len stays 32.
    if (!ParseAddr(text.substr(0, slash), addr))
        return false;
    int len = 32;
    if (slash != std::string::npos) {
        std::string bits = text.substr(slash + 1);
        // Allowing at most two digits keeps stoi from overflowing or throwing. A bare "/", "/+8"
        // and "/123" all fail here.
        if (bits.empty() || bits.size() > 2 || bits.find_first_not_of("0123456789") != bits.npos)
            return false;
        len = std::stoi(bits);
        if (len > 32)
            return false;
    }
    out.mask = len == 0 ? 0 : (0xFFFFFFFFu << (32 - len));
    out.net = addr & out.mask;
    return true;
}

CAcceptFilter CAcceptFilter::ForServer(const std::string& listenIp, bool loopbackServer) {
    // Built without member subnets, so subnets that discovery publishes never widen what the
    // loopback server accepts.
    if (loopbackServer)
        return CAcceptFilter({CSubnet{0x7F000000u, 0xFF000000u}});
    uint32_t addr = 0;
    std::vector<CSubnet> subnets;
    if (ParseAddr(listenIp, addr)) {
        // Falls back to the listen address alone (a /32) when getifaddrs fails or no IPv4
        // interface holds the address.
        CSubnet own{addr, 0xFFFFFFFFu};
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) == 0) {
            for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
                if (i->ifa_addr == nullptr || i->ifa_netmask == nullptr ||
                    i->ifa_addr->sa_family != AF_INET)
                    continue;
                uint32_t a = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
                uint32_t m = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
                CSubnet net{a & m, m};
                // The interface that holds the address (lo holds all of 127.0.0.0/8).
                if (a == addr || (net.Contains(addr) && (a >> 24) == 127)) {
                    own = net;
                    break;
                }
            }
            ::freeifaddrs(list);
        }
        subnets.push_back(own);
    }
    // If listenIp does not parse, the fixed list stays empty and only member subnets can admit
    // peers.
    return CAcceptFilter(std::move(subnets), true);
}

bool CAcceptFilter::operator()(const std::string& peerIp) const {
    uint32_t addr = 0;
    if (!ParseAddr(peerIp, addr))
        return false;
    for (const CSubnet& s : m_subnets)
        if (s.Contains(addr))
            return true;
    // SetMemberSubnets replaces the member list whole. When none was published the snapshot is
    // null, and only the fixed subnets count.
    if (m_bMemberSubnets) {
        auto extra = MemberSubnets().Get();
        if (extra)
            for (const CSubnet& s : *extra)
                if (s.Contains(addr))
                    return true;
    }
    return false;
}

void CAcceptFilter::SetMemberSubnets(std::shared_ptr<const std::vector<CSubnet>> subnets) {
    MemberSubnets().Set(std::move(subnets));
}

}  // namespace TrovCore
