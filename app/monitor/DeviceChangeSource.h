// TrovApp::IDeviceChangeSource: where news of USB devices arriving or going comes from. The
// attach watcher (UsbAttachWatcher.h) waits on a source's descriptor, or for its period when
// it has none, together with its own stop descriptor, and asks the source whether anything
// changed. Sources: the kernel's uevents (UeventSource.h) and a periodic read of the sysfs
// USB device list (SysfsPollSource.h).
#pragma once

#include <string>

namespace TrovApp {

class IDeviceChangeSource {
public:
    virtual ~IDeviceChangeSource() = default;

    // Opens the source; "" on success, else why it cannot work here.
    virtual std::string Open() = 0;
    virtual void Close() = 0;
    // The descriptor that becomes readable when there is news; -1 when the source has none
    // and is looked at every PeriodMs instead.
    virtual int Descriptor() const = 0;
    // How long the watcher waits at most before calling Check; negative: no limit.
    virtual int PeriodMs() const = 0;
    // Reads what there is (never blocks): true when a USB device arrived or was removed.
    virtual bool Check() = 0;
    // A short name for the log.
    virtual const char* Name() const = 0;
};

}  // namespace TrovApp
