// The PC's network adapters as discovery needs them (type, description, first IPv4 address
// with its mask, the default route's gateway), and CGateway, which filters them. The table
// comes from a replaceable source: the Linux interfaces by default, a fixed table in tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace TrovNet {

enum : uint32_t {
    ADAPTER_TYPE_OTHER = 1,
    ADAPTER_TYPE_ETHERNET = 6,
    ADAPTER_TYPE_LOOPBACK = 24,
    ADAPTER_TYPE_IEEE80211 = 71,
};

struct AdapterInfo {
    std::string strName;         // interface name, "eth0"
    std::string strDescription;  // "Ethernet adapter eth0", "Wireless adapter wlan0", ...
    uint32_t nType = ADAPTER_TYPE_OTHER;
    std::string strAddress = "0.0.0.0";  // first IPv4 address
    std::string strMask = "0.0.0.0";
    std::string strGateway;  // default route's gateway through this adapter; empty if none
};

class IAdapterSource {
public:
    virtual ~IAdapterSource() = default;
    // Fills the table in the system's adapter order; false when it cannot be read.
    virtual bool Read(std::vector<AdapterInfo>& adapters) = 0;
};

// The Linux interfaces: getifaddrs, /proc/net/route and /sys/class/net.
std::shared_ptr<IAdapterSource> MakeLinuxAdapterSource();

class CGateway {
public:
    struct _struct_IP_ADDRESS {
        std::string strIP;
        std::string strMask;
        std::string strGateway;
    };

    // Appends one entry per adapter of the given type (0: any) whose description contains
    // descPart (null or empty: any) and that has an address and a gateway. An adapter without
    // a gateway is given its address's ".1" host.
    static void GetAdapterAddresses(std::vector<_struct_IP_ADDRESS>& out, uint32_t type,
                                    const char* descPart);

    // Replaces the adapter source (tests); null puts the Linux source back.
    static void SetAdapterSource(std::shared_ptr<IAdapterSource> source);
};

}  // namespace TrovNet
