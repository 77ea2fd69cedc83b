// USB devices seen through sysfs: devices found by vendor and product id, the disk and
// volume (partition) of a USB storage device with its mount point, and whether a USB network
// adapter is installed (an interface with a bound driver that carries a network interface).
//
// The scanner reads <sysfs root>/bus/usb/devices (idVendor, idProduct: hexadecimal text)
// and walks each matching device's folder for "block" and "net" children. Mount points come
// from mountinfo text. Both sources are injectable so that tests use a fake tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace TrovUtil {

// A USB vendor and product id pair.
struct UsbId {
    uint16_t vendor = 0;
    uint16_t product = 0;
};

// Reads "VID_xxxx" and "PID_yyyy" (four hexadecimal digits each, letters in any case) out
// of a text such as "VID_13FE&PID_3E00" or "USB\VID_0B95&PID_772B". False when either is
// missing or malformed.
bool ParseUsbId(const std::string& text, UsbId& id);

// One matching USB storage device.
struct UsbDisk {
    std::string devicePath;  // the device's folder as listed under <root>/bus/usb/devices
    std::string disk;        // "/dev/sdX", empty when the device has no block device
    // The volume: the disk's first partition ("/dev/sdX1"); a disk without partitions that
    // holds a medium (size > 0) is its own volume; empty when there is none.
    std::string volume;
    std::string mountPoint;  // where the volume is mounted, empty when it is not
};

class CUsbDeviceScanner {
public:
    // The real /sys and /proc/self/mountinfo (read through Fs::ReadMountInfo, so a source
    // set with Fs::SetMountInfoSource applies).
    CUsbDeviceScanner();
    // A sysfs root (the folder that stands for /sys) and, when given, the mountinfo text.
    explicit CUsbDeviceScanner(std::string sysRoot,
                               std::optional<std::string> mountInfo = std::nullopt);

    // The folders of the devices with that id, in name order.
    std::vector<std::string> FindDevices(const UsbId& id) const;
    // Every matching device, in name order, with its disk, volume and mount point.
    std::vector<UsbDisk> FindDisks(const UsbId& id) const;
    // 1 when the last matching device (in name order) is installed: an interface of it has a
    // driver bound and a network interface below it; 0 when it is not or nothing matches.
    int IsDeviceInstalled(const UsbId& id) const;
    // The network interfaces ("usb0") below every matching device, in name order.
    std::vector<std::string> FindNetInterfaces(const UsbId& id) const;

private:
    std::string m_sysRoot;
    std::optional<std::string> m_mountInfo;
};

}  // namespace TrovUtil
