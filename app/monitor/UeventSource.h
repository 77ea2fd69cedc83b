// TrovApp::CUeventSource: USB arrivals and removals from the kernel's uevents, read from a
// netlink socket (NETLINK_KOBJECT_UEVENT, the kernel's multicast group). An "add" or
// "remove" of the usb or block subsystem is news; everything else is read and dropped.
// Only messages the kernel itself sent count.
#pragma once

#include <cstddef>
#include <string>

#include "app/monitor/DeviceChangeSource.h"

namespace TrovApp {

class CUeventSource final : public IDeviceChangeSource {
public:
    CUeventSource() = default;
    ~CUeventSource() override { Close(); }
    CUeventSource(const CUeventSource&) = delete;
    CUeventSource& operator=(const CUeventSource&) = delete;

    std::string Open() override;
    void Close() override;
    int Descriptor() const override { return m_fd; }
    int PeriodMs() const override { return -1; }
    bool Check() override;
    const char* Name() const override { return "kernel uevents"; }

    // Whether one uevent message ("action@devpath" and then KEY=value fields, each ended by
    // a zero byte) is a USB or block device added or removed.
    static bool IsAttachEvent(const char* data, size_t size);

private:
    int m_fd = -1;
};

}  // namespace TrovApp
