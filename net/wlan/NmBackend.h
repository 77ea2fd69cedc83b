// TrovNet::CNmBackend: the Wi-Fi functions over the network manager daemon on D-Bus, through
// its client library. One object holds one bus connection with its own event context; calls
// are serialised, so any thread may use it. Waits block on the bus with a deadline.
#pragma once

#include <memory>
#include <string>

#include "net/wlan/IWlanBackend.h"

namespace TrovNet {

class CNmBackend final : public IWlanBackend {
public:
    // Connects to the bus at busAddress (empty: the machine's system bus). nullptr when the
    // bus cannot be reached (logged).
    static std::unique_ptr<CNmBackend> Open(const std::string& busAddress);
    // Blocks until the daemon's name has an owner on that bus, at most limitMs.
    static bool WaitForService(const std::string& busAddress, int64_t limitMs);

    ~CNmBackend() override;
    CNmBackend(const CNmBackend&) = delete;
    CNmBackend& operator=(const CNmBackend&) = delete;

    bool ServiceRunning() override;
    bool ListInterfaces(std::vector<WlanInterface>& out) override;
    bool Scan(const WlanGuid& iface, std::vector<WlanNetwork>& out) override;
    bool StoreProfile(const WlanGuid& iface, const WlanProfile& profile) override;
    WlanConnectOutcome Connect(const WlanGuid& iface, const std::string& name,
                               int64_t limitMs) override;
    bool Disconnect(const WlanGuid& iface) override;
    bool DeleteProfile(const WlanGuid& iface, const std::string& name) override;

    struct Impl;

private:
    explicit CNmBackend(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace TrovNet
