// TrovApp::DeviceAttachVerdict: what a USB arrival or removal means for a running member.
// The device's USB disks are looked for (once more after a pause when none is there); the
// member ends when the attachment no longer fits the mode it started in: in USB mode the
// device gone or a second one attached, in Wi-Fi mode a device attached. The answer is the
// catalogue number of the text that tells the user why, or 0 when the member goes on.
#pragma once

#include <cstdint>
#include <functional>

namespace TrovUtil {
class CUsbDeviceScanner;
}

namespace TrovApp {

inline constexpr uint32_t kTextDeviceGone = 10225;    // USB mode: no device disk left
inline constexpr uint32_t kTextDeviceTwice = 10226;   // USB mode: two or more
inline constexpr uint32_t kTextDeviceOnWifi = 10227;  // Wi-Fi mode: a device attached
inline constexpr uint32_t kTextDeviceFatalCaption = 10202;

struct DeviceAttachCheck {
    bool usbMode = true;  // GlobalData::nSoftwareType 0
    // True while the device's disk is being formatted (its disk comes and goes then); asked
    // before each look.
    std::function<bool()> formatRunning;
    int64_t recheckMs = 1000;  // the pause before the second look
    // Sleeps ms milliseconds; false when the wait was stopped (the verdict is then 0).
    std::function<bool(int64_t)> pause;
};

// scanner: the sysfs to look at (null: the real one).
uint32_t DeviceAttachVerdict(const TrovUtil::CUsbDeviceScanner* scanner,
                             const DeviceAttachCheck& check);

}  // namespace TrovApp
