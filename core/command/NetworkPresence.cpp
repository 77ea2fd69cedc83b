// ARP presence test over AF_PACKET, with the kernel's neighbour table as the fallback.
#include "core/command/NetworkPresence.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "util/config/Timing.h"
#include "util/log/Logger.h"

namespace TrovCore {

namespace {

// The interface whose subnet holds the target, and this PC's address on it, which is used as the
// ARP sender address.
struct LocalLink {
    std::string ifName;
    in_addr ownAddr{};
};

// The interface whose subnet holds the address (loopback excluded).
bool FindLink(in_addr target, LocalLink& out, bool& isOwn) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    bool found = false;
    isOwn = false;
    // The first up, non-loopback IPv4 interface whose address and the target agree under its
    // netmask is taken; the loop stops there.
    for (ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_netmask == nullptr ||
            i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK) != 0 ||
            (i->ifa_flags & IFF_UP) == 0)
            continue;
        uint32_t a = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
        uint32_t m = reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr;
        if ((a & m) != (target.s_addr & m))
            continue;
        out.ifName = i->ifa_name;
        out.ownAddr.s_addr = a;
        // A target that is this interface's own address is answered true by IsHostPresent without
        // a probe.
        isOwn = a == target.s_addr;
        found = true;
    }
    ::freeifaddrs(list);
    return found;
}

// The steady clock is used, so changes to the wall clock cannot stretch or cut a probe.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// This is the ARP body that follows the Ethernet header on a SOCK_DGRAM packet socket. It is
// packed so that its 28 bytes carry no padding.
struct ArpPacket {
    uint16_t htype, ptype;
    uint8_t hlen, plen;
    uint16_t oper;
    uint8_t sha[6];
    uint8_t spa[4];
    uint8_t tha[6];
    uint8_t tpa[4];
} __attribute__((packed));

// 1 present, 0 absent, -1 this process may not send ARP.
int ProbeArp(in_addr target, const LocalLink& link, int64_t limitMs) {
    // With SOCK_DGRAM the kernel builds the link header. EPERM or EACCES return -1 so that Auto
    // can fall back; other failures count as absent.
    int fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ARP));
    if (fd < 0)
        return (errno == EPERM || errno == EACCES) ? -1 : 0;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, link.ifName.c_str(), IFNAMSIZ - 1);
    unsigned index = ::if_nametoindex(link.ifName.c_str());
    // Only Ethernet-type interfaces are probed, and their hardware address becomes the sender
    // hardware address.
    if (index == 0 || ::ioctl(fd, SIOCGIFHWADDR, &ifr) != 0 ||
        ifr.ifr_hwaddr.sa_family != ARPHRD_ETHER) {
        ::close(fd);
        return 0;
    }
    sockaddr_ll ll{};
    ll.sll_family = AF_PACKET;
    ll.sll_protocol = htons(ETH_P_ARP);
    ll.sll_ifindex = static_cast<int>(index);
    ::bind(fd, reinterpret_cast<sockaddr*>(&ll), sizeof(ll));
    ArpPacket req{};
    req.htype = htons(ARPHRD_ETHER);
    req.ptype = htons(ETH_P_IP);
    req.hlen = 6;
    req.plen = 4;
    req.oper = htons(ARPOP_REQUEST);
    std::memcpy(req.sha, ifr.ifr_hwaddr.sa_data, 6);
    std::memcpy(req.spa, &link.ownAddr, 4);
    std::memcpy(req.tpa, &target, 4);
    sockaddr_ll to = ll;
    to.sll_halen = 6;
    // The request goes to the all-ones broadcast address.
    std::memset(to.sll_addr, 0xFF, 6);
    const int64_t start = NowMs();
    // Starting lastSend far in the past makes the first request go out at once.
    int64_t lastSend = -1000000;
    int result = 0;
    while (NowMs() - start < limitMs) {
        // The request is resent every limitMs/3+1 ms: with a 900 ms limit it goes out at about 0,
        // 301 and 602 ms. The +1 keeps the interval above zero for limits under 3.
        if (NowMs() - lastSend >= limitMs / 3 + 1) {
            ::sendto(fd, &req, sizeof(req), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
            lastSend = NowMs();
        }
        pollfd p{fd, POLLIN, 0};
        // Each wait lasts 1 ms, so the deadline and the resend time are checked often.
        if (::poll(&p, 1, 1) <= 0)
            continue;
        ArpPacket reply{};
        ssize_t n = ::recv(fd, &reply, sizeof(reply), MSG_DONTWAIT);
        // Only an ARP reply whose sender protocol address is the target counts; other ARP traffic
        // on the link is passed over.
        if (n >= static_cast<ssize_t>(sizeof(reply)) && ntohs(reply.oper) == ARPOP_REPLY &&
            std::memcmp(reply.spa, &target, 4) == 0) {
            result = 1;
            break;
        }
    }
    ::close(fd);
    return result;
}

// True when the neighbour table holds a complete entry for the address.
bool InNeighbourTable(const std::string& ip) {
    // Each row of the table starts with the IP address, the hardware type and the flags in
    // hexadecimal; ATF_COM marks a resolved entry.
    std::ifstream arp("/proc/thread-self/net/arp");
    std::string line;
    std::getline(arp, line);  // header
    while (std::getline(arp, line)) {
        std::istringstream fields(line);
        std::string addr, hwType, flags;
        // Only the first three columns are needed.
        fields >> addr >> hwType >> flags;
        if (addr == ip)
            return (std::stoul(flags, nullptr, 16) & ATF_COM) != 0;
    }
    return false;
}

// The empty datagram makes the kernel resolve the address for itself. The table is then read about
// every millisecond until an entry completes or limitMs passes, and it is read at least once even
// when the socket could not be opened.
bool ProbeNeighbourTable(in_addr target, const std::string& ip, int64_t limitMs) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        // The port only has to give the datagram somewhere to go; the probe needs the kernel's
        // resolution, not an answer.
        to.sin_port = htons(9);  // discard
        to.sin_addr = target;
        ::sendto(fd, "", 0, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        ::close(fd);
    }
    const int64_t start = NowMs();
    for (;;) {
        if (InNeighbourTable(ip))
            return true;
        if (NowMs() - start >= limitMs)
            return false;
        ::poll(nullptr, 0, 1);
    }
}

}  // namespace

bool IsHostPresent(const std::string& ip, PresenceProbe how) {
    in_addr target{};
    if (::inet_pton(AF_INET, ip.c_str(), &target) != 1)
        return false;
    LocalLink link;
    bool isOwn = false;
    if (!FindLink(target, link, isOwn)) {
        TROV_LOG_INFO("%s %s", "presence test: not on a local network:", ip.c_str());
        return false;
    }
    if (isOwn)
        return true;
    // The same limit applies to each probe; in Auto mode a refused ARP socket fails at once, so
    // the table probe still gets the whole limit.
    const int64_t limit = TrovUtil::Timings().arpProbeLimitMs;
    if (how != PresenceProbe::NeighbourTable) {
        int r = ProbeArp(target, link, limit);
        // r >= 0 means the ARP probe ran, and its answer is final. With -1, ArpRequest gives false
        // while Auto falls back to the table.
        if (r >= 0 || how == PresenceProbe::ArpRequest)
            return r == 1;
    }
    // This path is taken in NeighbourTable mode, or in Auto mode when ARP may not be sent.
    return ProbeNeighbourTable(target, ip, limit);
}

}  // namespace TrovCore
