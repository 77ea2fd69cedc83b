// TrovApp::CSysfsPollSource: USB arrivals and removals found by reading the sysfs USB device
// list at a fixed period, for machines where the kernel's uevents cannot be received (or a
// fake sysfs tree under test). What it compares: the names listed in
// <root>/bus/usb/devices with each device's number on its bus (a device plugged out and in
// again gets a new one), and the disks and volumes of the device's USB storage.
#pragma once

#include <optional>
#include <string>

#include "app/monitor/DeviceChangeSource.h"

namespace TrovApp {

class CSysfsPollSource final : public IDeviceChangeSource {
public:
    // sysRoot: the folder that stands for /sys ("" the real one); mountInfo as for
    // TrovUtil::CUsbDeviceScanner; periodMs: how often the list is read.
    CSysfsPollSource(std::string sysRoot, std::optional<std::string> mountInfo, int periodMs);

    std::string Open() override;
    void Close() override {}
    int Descriptor() const override { return -1; }
    int PeriodMs() const override { return m_nPeriodMs; }
    bool Check() override;
    const char* Name() const override { return "sysfs polling"; }

    // The text that is compared: one line per listed USB entry and per device disk.
    std::string Snapshot() const;

private:
    std::string m_sysRoot;
    std::optional<std::string> m_mountInfo;
    int m_nPeriodMs;
    std::string m_last;
};

}  // namespace TrovApp
