// The session's watch of USB arrivals and removals: after start-up a watcher reports every
// change, the change is judged on the watcher's thread (DeviceAttachCheck.h), and a verdict
// that the member must end reaches the observers once (OnDeviceFatal). Changes before the
// start, after the shutdown began, during a disk format or after that verdict are ignored.
#include <optional>

#include "app/monitor/UsbAttachWatcher.h"
#include "app/session/DeviceAttachCheck.h"
#include "app/session/Session.h"
#include "util/log/Logger.h"
#include "util/platform/UsbDevices.h"

namespace TrovApp {

namespace {

std::optional<std::string> MountInfoOption(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    return text;
}

}  // namespace

void CSession::StartDeviceWatch() {
    m_bDeviceFatal = false;
    // The fixed set-up has no device, unless a test gives it a sysfs tree to watch.
    if (m_settings.noUseTrov && m_options.usbSysRoot.empty())
        return;
    m_usbWatcher = CUsbAttachWatcher::MakeDefault(m_options.usbSysRoot,
                                                  MountInfoOption(m_options.usbMountInfo),
                                                  static_cast<int>(m_timing.usbPollPeriodMs));
    std::string error;
    if (!m_usbWatcher->Start([this] { OnUsbChange(); }, &error)) {
        TROV_LOG_ERROR("USB arrivals and removals are not watched: %s", error.c_str());
        m_usbWatcher.reset();
    }
}

void CSession::StopDeviceWatch() {
    if (m_usbWatcher) {
        m_usbWatcher->Stop();
        m_usbWatcher.reset();
    }
}

void CSession::OnUsbChange() {
    if (!m_bRunning || m_stop.IsStopped() || m_bDeviceFatal)
        return;
    TrovUtil::CThreadContextScope scope(Context());
    std::unique_ptr<TrovUtil::CUsbDeviceScanner> fake;
    if (!m_options.usbSysRoot.empty())
        fake = std::make_unique<TrovUtil::CUsbDeviceScanner>(
            m_options.usbSysRoot, MountInfoOption(m_options.usbMountInfo));
    DeviceAttachCheck check;
    check.usbMode = m_global.nSoftwareType.load() == 0;
    check.formatRunning = [this] { return m_bDiskFormatRunning.load(); };
    check.recheckMs = m_timing.deviceRecheckMs;
    check.pause = [this](int64_t ms) { return m_stop.SleepFor(ms); };
    const uint32_t verdict = DeviceAttachVerdict(fake.get(), check);
    if (verdict == 0 || !m_bRunning || m_stop.IsStopped())
        return;
    if (m_bDeviceFatal.exchange(true))
        return;
    TROV_LOG_ERROR("the device's attachment changed: the member must end (text %u)", verdict);
    m_events.OnDeviceFatal(verdict);
}

}  // namespace TrovApp
