// TrovApp::CUsbAttachWatcher: tells its owner that a USB device arrived or was removed. It
// runs one thread that blocks in poll() on its source's descriptor (or for the source's
// period) together with its own stop descriptor, so it costs nothing while nothing happens
// and Stop ends it at once. The first of its sources that opens is used: normally the
// kernel's uevents, and when their socket cannot be opened, the periodic read of the sysfs
// USB device list.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/monitor/DeviceChangeSource.h"

namespace TrovApp {

class CUsbAttachWatcher {
public:
    // Called on the watcher's thread for each change it sees; it may take its time (news
    // arriving meanwhile waits in the source), but must not call Stop.
    using Callback = std::function<void()>;

    // Sources in the order they are tried.
    explicit CUsbAttachWatcher(std::vector<std::unique_ptr<IDeviceChangeSource>> sources);
    ~CUsbAttachWatcher();
    CUsbAttachWatcher(const CUsbAttachWatcher&) = delete;
    CUsbAttachWatcher& operator=(const CUsbAttachWatcher&) = delete;

    // The watcher of the program: uevents first, then sysfs polling every pollPeriodMs. With
    // a sysfs root given (a fake tree) only the polling of that tree, since the kernel's news
    // are about the real machine.
    static std::unique_ptr<CUsbAttachWatcher> MakeDefault(const std::string& sysRoot,
                                                          std::optional<std::string> mountInfo,
                                                          int pollPeriodMs);

    // Opens the first source that works and starts the thread. False (and why in error) when
    // no source opens or the thread's stop descriptor cannot be made.
    bool Start(Callback onChange, std::string* error = nullptr);
    // Wakes and joins the thread and closes the source; safe to call twice.
    void Stop();
    bool IsRunning() const { return m_thread.joinable(); }
    // The name of the source in use ("" before Start).
    std::string SourceName() const;

private:
    void Loop();

    std::vector<std::unique_ptr<IDeviceChangeSource>> m_sources;
    IDeviceChangeSource* m_source = nullptr;
    Callback m_onChange;
    int m_stopFd = -1;
    std::thread m_thread;
};

}  // namespace TrovApp
