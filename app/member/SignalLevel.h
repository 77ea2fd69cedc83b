// The signal level this PC reports to other members (0 to 5): in Wi-Fi mode the strength of
// the scan entry of the device's first SSID, in USB mode the device's upstream signal when it
// is a child, and full strength when it is the parent. GetSignalLevel is what the global
// data block's pfnGetSignalLevel calls on peer-handler threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace TrovApp {

// The signal (0..100) of the PC's Wi-Fi scan entry with this SSID; false when there is no
// such entry or no Wi-Fi adapter. Without a source (a member without Wi-Fi access) every
// lookup fails.
using WifiSignalSource = std::function<bool(const std::string& ssid, unsigned& signal)>;
void SetWifiSignalSource(WifiSignalSource source);
// The Wi-Fi source from the network manager on busAddress (empty: the system bus) through a
// connection of its own (peer-handler threads ask, one at a time): the scan entry of the
// SSID, connected or not, its quality halved as the scan list reports it. False when the
// network manager cannot be reached (no source is set then).
bool UseNetworkManagerSignal(const std::string& busAddress);

// min(value / 10, 5) of a raw value.
int32_t SignalLevelFromValue(unsigned value);

int32_t GetSignalLevel();

}  // namespace TrovApp
