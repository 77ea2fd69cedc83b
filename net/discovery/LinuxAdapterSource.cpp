// The adapter table from the Linux interfaces of the calling thread's network namespace:
// getifaddrs for the interfaces, their link type and first IPv4 address and mask,
// /proc/net/route for each interface's default gateway, /sys/class/net for Wi-Fi.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "net/discovery/AdapterTable.h"
#include "net/discovery/LinuxAdapters.h"
#include "util/log/Logger.h"

namespace TrovNet {

namespace {

// /proc/net/route sets this bit in the Flags column only for routes that go through a gateway. A
// route without it is a direct route and supplies no gateway.
constexpr unsigned kRouteGatewayFlag = 0x2;  // RTF_GATEWAY

std::string Dotted(const sockaddr* sa) {
    if (sa == nullptr || sa->sa_family != AF_INET)
        return "0.0.0.0";
    char text[INET_ADDRSTRLEN] = {0};
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    return text;
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// When the file cannot be opened, the result is empty text, and DefaultGateways then reports no
// gateways at all.
std::string ReadAll(const char* path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The working record for one interface while the getifaddrs list is walked. index gives the final
// order, linkType comes from the AF_PACKET entry, and hasAddress makes only the first IPv4 address
// count.
struct Entry {
    AdapterInfo info;
    unsigned index = 0;
    int linkType = -1;  // ARPHRD_* of the link
    bool hasAddress = false;
};

class LinuxAdapterSource : public IAdapterSource {
public:
    bool Read(std::vector<AdapterInfo>& adapters) override {
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0) {
            TROV_LOG_ERROR("getifaddrs failed");
            return false;
        }
        std::vector<Entry> entries;
        // getifaddrs lists an interface once per address family, so entries are merged by name in
        // first-seen order. The returned reference is used only until the next call, because
        // emplace_back can move the vector's elements.
        auto entryFor = [&entries](const char* name) -> Entry& {
            for (Entry& e : entries) {
                if (e.info.strName == name)
                    return e;
            }
            entries.emplace_back();
            entries.back().info.strName = name;
            entries.back().index = if_nametoindex(name);
            return entries.back();
        };
        for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
            if (a->ifa_name == nullptr)
                continue;
            Entry& e = entryFor(a->ifa_name);
            if (a->ifa_addr == nullptr)
                continue;
            if (a->ifa_addr->sa_family == AF_PACKET) {
                e.linkType = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr)->sll_hatype;
            } else if (a->ifa_addr->sa_family == AF_INET && !e.hasAddress) {
                e.hasAddress = true;
                e.info.strAddress = Dotted(a->ifa_addr);
                e.info.strMask = Dotted(a->ifa_netmask);
            }
        }
        freeifaddrs(list);

        const auto gateways = LinuxAdapters::DefaultGateways(ReadAll("/proc/net/route"));
        // Sorting by kernel index gives the system adapter order that IAdapterSource promises.
        // stable_sort keeps first-seen order for equal indices, such as 0, which if_nametoindex
        // returns for an interface that has vanished.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& x, const Entry& y) { return x.index < y.index; });
        for (Entry& e : entries) {
            AdapterInfo& info = e.info;
            const std::string sys = "/sys/class/net/" + info.strName;
            // The wireless test comes before the link type because Wi-Fi interfaces also report
            // ARPHRD_ETHER. The description texts are what CGateway's descPart filter matches, for
            // example "Ethernet".
            if (Exists(sys + "/wireless") || Exists(sys + "/phy80211")) {
                info.nType = ADAPTER_TYPE_IEEE80211;
                info.strDescription = "Wireless adapter " + info.strName;
            } else if (e.linkType == ARPHRD_ETHER) {
                info.nType = ADAPTER_TYPE_ETHERNET;
                info.strDescription = "Ethernet adapter " + info.strName;
            } else if (e.linkType == ARPHRD_LOOPBACK) {
                info.nType = ADAPTER_TYPE_LOOPBACK;
                info.strDescription = "Loopback " + info.strName;
            } else {
                info.nType = ADAPTER_TYPE_OTHER;
                info.strDescription = "Network interface " + info.strName;
            }
            const auto g = gateways.find(info.strName);
            if (g != gateways.end())
                info.strGateway = g->second;
            adapters.push_back(std::move(info));
        }
        return true;
    }
};

}  // namespace

// Each data line is split on whitespace into the first eight columns: Iface, Destination, Gateway,
// Flags, RefCnt, Use, Metric, Mask. Lines that are short or hold values that cannot be parsed are
// skipped.
std::map<std::string, std::string> LinuxAdapters::DefaultGateways(const std::string& routeTable) {
    std::map<std::string, std::string> result;
    std::map<std::string, unsigned long> metrics;
    std::istringstream lines(routeTable);
    std::string line;
    // The first line holds the column titles and is discarded unread, even when it is the only
    // line.
    std::getline(lines, line);  // column titles
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string iface, dest, gateway, flags, refcnt, use, metric, mask;
        if (!(fields >> iface >> dest >> gateway >> flags >> refcnt >> use >> metric >> mask)) {
            continue;
        }
        unsigned long d = 0, g = 0, f = 0, m = 0, k = 0;
        try {
            d = std::stoul(dest, nullptr, 16);
            g = std::stoul(gateway, nullptr, 16);
            f = std::stoul(flags, nullptr, 16);
            m = std::stoul(mask, nullptr, 16);
            k = std::stoul(metric, nullptr, 10);
        } catch (...) {
            continue;
        }
        // Only default routes count: destination 0 and mask 0, the gateway flag set, and a
        // non-zero gateway.
        if (d != 0 || m != 0 || (f & kRouteGatewayFlag) == 0 || g == 0)
            continue;
        const auto known = metrics.find(iface);
        // For each interface the lowest metric wins, and on a tie the first line is kept. For
        // example, eth0 at metric 600 and then at 100 ends with the gateway of the metric-100
        // route.
        if (known != metrics.end() && known->second <= k)
            continue;
        metrics[iface] = k;
        // The kernel prints the address as the host-order value of the network-order bytes.
        in_addr addr;
        addr.s_addr = static_cast<in_addr_t>(g);
        char text[INET_ADDRSTRLEN] = {0};
        inet_ntop(AF_INET, &addr, text, sizeof text);
        result[iface] = text;
    }
    return result;
}

// Each call makes a new source, and the source keeps no state between reads.
std::shared_ptr<IAdapterSource> MakeLinuxAdapterSource() {
    return std::make_shared<LinuxAdapterSource>();
}

}  // namespace TrovNet
