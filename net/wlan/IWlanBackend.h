// TrovNet::IWlanBackend: what the Wi-Fi functions need from the platform's network service:
// the Wi-Fi interfaces, the networks one of them sees, connection profiles named by SSID,
// connecting with a time limit, disconnecting, deleting profiles, and whether the service
// answers at all. CNmBackend speaks to the network manager daemon; tests may put a fake in.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace TrovNet {

// A Wi-Fi interface is identified by its kernel name, zero-padded into 16 bytes (a kernel
// interface name is at most 15 bytes), so the identity fits the record's GUID field.
using WlanGuid = std::array<uint8_t, 16>;

struct WlanInterface {
    WlanGuid guid{};
    std::string name;  // "wlan0"
    bool connected = false;
};

struct WlanNetwork {
    std::string ssid;         // the raw SSID bytes (UTF-8 for the networks this system makes)
    int quality = 0;          // signal quality 0..100
    bool connected = false;   // the interface is connected to this network
    bool hasProfile = false;  // a stored profile names this SSID
};

// A WPA pass-phrase profile. authentication and encryption are the profile keywords
// ("open", "WPAPSK", "WPA2PSK"; "none", "TKIP", "AES").
struct WlanProfile {
    std::string ssid;
    std::string authentication;
    std::string encryption;
    std::string passphrase;  // never logged
};

enum class WlanConnectOutcome {
    Connected,        // the interface is connected with the requested profile
    OtherProfile,     // the interface joined a different profile
    Failed,           // the attempt ended without a connection (wrong key, lost network)
    TimedOut,         // still not connected when the time limit passed
    NotAvailable,     // refused at once: the network is not in reach
    InvalidArgument,  // refused at once: the request itself is malformed
    Refused,          // refused for another reason (no profile, no service, no interface)
};

class IWlanBackend {
public:
    virtual ~IWlanBackend() = default;

    // The service answers a request on the bus.
    virtual bool ServiceRunning() = 0;
    virtual bool ListInterfaces(std::vector<WlanInterface>& out) = 0;
    // The networks the interface sees now, one entry per SSID (the strongest).
    virtual bool Scan(const WlanGuid& iface, std::vector<WlanNetwork>& out) = 0;
    // Stores the profile under its SSID, replacing a profile of that name.
    virtual bool StoreProfile(const WlanGuid& iface, const WlanProfile& profile) = 0;
    // Starts the profile named `name` on the interface and waits up to limitMs for the result.
    virtual WlanConnectOutcome Connect(const WlanGuid& iface, const std::string& name,
                                       int64_t limitMs) = 0;
    // Ends the interface's connection; an interface that is not connected is success.
    virtual bool Disconnect(const WlanGuid& iface) = 0;
    // Deletes every profile named `name`; false when there is none or the service refuses.
    virtual bool DeleteProfile(const WlanGuid& iface, const std::string& name) = 0;
};

// The identity of an interface name (truncated to 15 bytes) and back.
inline WlanGuid WlanGuidFromName(const std::string& name) {
    WlanGuid guid{};
    for (size_t i = 0; i < name.size() && i + 1 < guid.size(); ++i)
        guid[i] = static_cast<uint8_t>(name[i]);
    return guid;
}

inline std::string WlanNameFromGuid(const WlanGuid& guid) {
    std::string name;
    for (size_t i = 0; i < guid.size() && guid[i] != 0; ++i)
        name += static_cast<char>(guid[i]);
    return name;
}

}  // namespace TrovNet
