// The sysfs USB device list read and compared at a fixed period.
#include "app/monitor/SysfsPollSource.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "shared/Constants.h"
#include "util/platform/UsbDevices.h"

namespace TrovApp {

namespace {

// An absent or unreadable file gives an empty line, not an error.
std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

// An empty root means "/sys"; a period of 0 or below becomes 1.
CSysfsPollSource::CSysfsPollSource(std::string sysRoot, std::optional<std::string> mountInfo,
                                   int periodMs)
    : m_sysRoot(sysRoot.empty() ? std::string("/sys") : std::move(sysRoot)),
      m_mountInfo(std::move(mountInfo)),
      m_nPeriodMs(periodMs > 0 ? periodMs : 1) {}

// The first snapshot becomes the baseline, so the first Check reports only what changed after
// Open.
std::string CSysfsPollSource::Open() {
    const std::string list = m_sysRoot + "/bus/usb/devices";
    DIR* dir = ::opendir(list.c_str());
    if (dir == nullptr)
        return "no USB device list at " + list;
    ::closedir(dir);
    m_last = Snapshot();
    return {};
}

// Any difference in the whole text counts, and the new text becomes the baseline.
bool CSysfsPollSource::Check() {
    std::string now = Snapshot();
    if (now == m_last)
        return false;
    m_last = std::move(now);
    return true;
}

// A missing directory gives an empty device part. Each entry carries its device number, so a
// number change under the same name counts as a change.
std::string CSysfsPollSource::Snapshot() const {
    const std::string list = m_sysRoot + "/bus/usb/devices/";
    std::vector<std::string> lines;
    if (DIR* dir = ::opendir(list.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            lines.push_back(name + " " + FirstLine(list + name + "/devnum"));
        }
        ::closedir(dir);
    }
    // Sorted, so the directory's listing order cannot show as a change; disk lines follow in the
    // scanner's order.
    std::sort(lines.begin(), lines.end());
    // A disk appears after its device, and a medium may come and go: the device's disks too.
    TrovUtil::UsbId id;
    // Disk lines are added only when the disk ID parses; otherwise the USB device list alone is
    // compared.
    if (TrovUtil::ParseUsbId(TrovGlobal::USB_DISK_ID, id)) {
        const TrovUtil::CUsbDeviceScanner scanner(m_sysRoot, m_mountInfo);
        for (const TrovUtil::UsbDisk& d : scanner.FindDisks(id))
            lines.push_back("disk " + d.devicePath + " " + d.disk + " " + d.volume);
    }
    std::string text;
    for (const std::string& l : lines)
        text += l + "\n";
    return text;
}

}  // namespace TrovApp
