// The decision after a USB arrival or removal (see DeviceAttachCheck.h).
#include "app/session/DeviceAttachCheck.h"

#include <string>
#include <vector>

#include "shared/Constants.h"
#include "util/log/Logger.h"
#include "util/misc/Misc.h"

namespace TrovApp {

namespace {

bool Formatting(const DeviceAttachCheck& check) {
    return check.formatRunning && check.formatRunning();
}

size_t CountDeviceDisks(const TrovUtil::CUsbDeviceScanner* scanner) {
    std::vector<std::string> volumes;
    TrovUtil::CMisc::CheckUsbDevice(TrovGlobal::USB_DISK_ID, volumes, scanner);
    return volumes.size();
}

}  // namespace

uint32_t DeviceAttachVerdict(const TrovUtil::CUsbDeviceScanner* scanner,
                             const DeviceAttachCheck& check) {
    if (Formatting(check))
        return 0;
    size_t disks = CountDeviceDisks(scanner);
    if (disks == 0) {
        // A disk shows up a moment after its device, and a removal may be a re-plug.
        if (check.pause && !check.pause(check.recheckMs))
            return 0;
        if (Formatting(check))
            return 0;
        disks = CountDeviceDisks(scanner);
    }
    uint32_t verdict = 0;
    if (check.usbMode) {
        if (disks == 0)
            verdict = kTextDeviceGone;
        else if (disks >= 2)
            verdict = kTextDeviceTwice;
    } else if (disks >= 1) {
        verdict = kTextDeviceOnWifi;
    }
    TROV_LOG_INFO("USB change: %zu device disk(s) in %s mode%s", disks,
                  check.usbMode ? "USB" : "Wi-Fi", verdict ? ", the member must end" : "");
    return verdict;
}

}  // namespace TrovApp
