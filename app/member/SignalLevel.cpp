// The signal level from the global data block, the Wi-Fi scan and the device.
#include "app/member/SignalLevel.h"

#include <memory>
#include <mutex>
#include <vector>

#include "core/protocol/SharedRecords.h"
#include "net/device/TrovNetApi.h"
#include "net/wlan/NmBackend.h"
#include "shared/SSIDInfo.h"
#include "shared/Snapshot.h"

namespace TrovApp {

namespace {
constexpr unsigned kParentValue = 100;  // a parent device counts as full strength

// One process-wide holder for the source. GetSignalLevel reads it on handler threads while
// SetWifiSignalSource may replace it.
TrovGlobal::CSnapshot<WifiSignalSource>& Source() {
    static TrovGlobal::CSnapshot<WifiSignalSource> s;
    return s;
}
}  // namespace

void SetWifiSignalSource(WifiSignalSource source) {
    Source().Set(std::move(source));
}

bool UseNetworkManagerSignal(const std::string& busAddress) {
    std::shared_ptr<TrovNet::CNmBackend> backend = TrovNet::CNmBackend::Open(busAddress);
    if (!backend)
        return false;
    // The mutex is shared by every copy of the lambda, so scans on the one backend connection run
    // one at a time. The captured backend lives as long as the source stays set.
    auto lock = std::make_shared<std::mutex>();
    SetWifiSignalSource([backend, lock](const std::string& ssid, unsigned& signal) {
        std::lock_guard<std::mutex> guard(*lock);
        std::vector<TrovNet::WlanInterface> interfaces;
        // Only the first listed interface is scanned. No interface, or a failed listing, counts as
        // no signal.
        if (!backend->ListInterfaces(interfaces) || interfaces.empty())
            return false;
        std::vector<TrovNet::WlanNetwork> networks;
        if (!backend->Scan(interfaces.front().guid, networks))
            return false;
        for (const TrovNet::WlanNetwork& n : networks) {
            if (n.ssid == ssid) {
                // A negative quality counts as 0. Otherwise it is halved, so quality 86 gives 43,
                // which becomes level 4.
                signal = static_cast<unsigned>(n.quality < 0 ? 0 : n.quality / 2);
                return true;
            }
        }
        return false;
    });
    return true;
}

// For example, 43 gives 4, 9 gives 0, and 100 gives 10, capped to 5.
int32_t SignalLevelFromValue(unsigned value) {
    const unsigned level = value / 10;
    return static_cast<int32_t>(level > 5 ? 5 : level);
}

int32_t GetSignalLevel() {
    const TrovGlobal::GlobalData* global = TrovCore::GetGlobalDataPointer();
    if (global == nullptr)
        return 0;
    unsigned value = 0;
    // A non-zero software type takes the Wi-Fi path. Only the first SSID of the device is looked
    // up, and any failure there leaves the value at 0.
    if (global->nSoftwareType.load() != 0) {
        auto ssids = global->vecTrovAPSSIDs.Get();
        auto source = Source().Get();
        if (ssids && !ssids->empty() && source && *source) {
            unsigned signal = 0;
            if ((*source)(ssids->front().strSSID, signal))
                value = signal;
        }
    } else if (global->nTrovMode.load() != 0) {
        unsigned rssi = 0;
        const std::string gateway = global->strGateway.Value();
        if (!gateway.empty() && TrovNet::CTrovNetApi::GetAPRssi(gateway, rssi))
            value = rssi;
    } else {
        // Mode 0 is the parent, which always reports level 5.
        value = kParentValue;
    }
    return SignalLevelFromValue(value);
}

}  // namespace TrovApp
