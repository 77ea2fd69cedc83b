// CMisc device helpers on Linux: the USB disk and network adapter of the access point
// (through CUsbDeviceScanner) and the machine's physical memory.
#include <sys/sysinfo.h>

#include <cstring>
#include <cerrno>

#include "util/log/Logger.h"
#include "util/misc/Misc.h"
#include "util/platform/UsbDevices.h"

namespace TrovUtil {

namespace {

// The ids of the text; logs and returns false when the text names none.
bool IdOf(const std::string& text, UsbId& id) {
    if (ParseUsbId(text, id)) return true;
    TROV_LOG_ERROR("not a USB vendor and product id: \"%s\"", text.c_str());
    return false;
}

}  // namespace

// Both lists are cleared first, so a malformed id or no matching device leaves them empty. Every
// matching device adds one entry to each list, even when its volume is an empty string, so
// volumes[i] and nodes[i] always describe the same device.
void CMisc::CheckUsbDevice(const std::string& vidPid, std::vector<std::string>& volumes,
                           std::vector<std::string>& nodes, const CUsbDeviceScanner* scanner) {
    volumes.clear();
    nodes.clear();
    UsbId id;
    if (!IdOf(vidPid, id)) return;
    // A scanner on the real /sys is built on every call but is used only when the caller passes no
    // scanner of its own.
    const CUsbDeviceScanner system;
    for (const UsbDisk& disk : (scanner != nullptr ? *scanner : system).FindDisks(id)) {
        volumes.push_back(disk.volume);
        nodes.push_back(disk.devicePath);
    }
}

// This form runs the full lookup and discards the device folders.
void CMisc::CheckUsbDevice(const std::string& vidPid, std::vector<std::string>& volumes,
                           const CUsbDeviceScanner* scanner) {
    std::vector<std::string> nodes;
    CheckUsbDevice(vidPid, volumes, nodes, scanner);
}

void CMisc::CheckUsbDeviceNodes(const std::string& vidPid, std::vector<std::string>& nodes,
                                const CUsbDeviceScanner* scanner) {
    nodes.clear();
    UsbId id;
    if (!IdOf(vidPid, id)) return;
    const CUsbDeviceScanner system;
    nodes = (scanner != nullptr ? *scanner : system).FindDevices(id);
}

// A malformed id gives 0, the same result as a device that is absent or not installed.
int CMisc::CheckDeviceInstalled(const std::string& vidPid, const CUsbDeviceScanner* scanner) {
    UsbId id;
    if (!IdOf(vidPid, id)) return 0;
    const CUsbDeviceScanner system;
    return (scanner != nullptr ? *scanner : system).IsDeviceInstalled(id);
}

int CMisc::GetMemoryCapacity(uint64_t& bytes) {
    struct sysinfo info;
    if (sysinfo(&info) != 0) {
        TROV_LOG_ERROR("sysinfo failed: %s", strerror(errno));
        return 0;
    }
    // The kernel counts totalram in units of mem_unit bytes, and the value is widened before the
    // multiply. For example, 2097152 units of 4096 bytes gives 8589934592. When sysinfo fails,
    // bytes is left unchanged.
    bytes = static_cast<uint64_t>(info.totalram) * info.mem_unit;
    return 1;
}

}  // namespace TrovUtil
