// The attach watcher's thread: poll() on the source and the stop descriptor.
#include "app/monitor/UsbAttachWatcher.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "app/monitor/SysfsPollSource.h"
#include "app/monitor/UeventSource.h"
#include "util/log/Logger.h"

namespace TrovApp {

CUsbAttachWatcher::CUsbAttachWatcher(std::vector<std::unique_ptr<IDeviceChangeSource>> sources)
    : m_sources(std::move(sources)) {}

CUsbAttachWatcher::~CUsbAttachWatcher() {
    Stop();
}

std::unique_ptr<CUsbAttachWatcher> CUsbAttachWatcher::MakeDefault(
    const std::string& sysRoot, std::optional<std::string> mountInfo, int pollPeriodMs) {
    std::vector<std::unique_ptr<IDeviceChangeSource>> sources;
    // Without a sysRoot, the uevent source is pushed first, so Start tries the kernel socket and
    // opens the sysfs polling source only if that socket fails. With a sysRoot, the polling source
    // is the only one.
    if (sysRoot.empty())
        sources.push_back(std::make_unique<CUeventSource>());
    sources.push_back(
        std::make_unique<CSysfsPollSource>(sysRoot, std::move(mountInfo), pollPeriodMs));
    return std::make_unique<CUsbAttachWatcher>(std::move(sources));
}

bool CUsbAttachWatcher::Start(Callback onChange, std::string* error) {
    // Stopping first means a second Start joins the old thread and closes the old source. It also
    // resets m_source to null, which the check after the loop depends on.
    Stop();
    std::string why;
    // The first source whose Open returns an empty string is kept, and later sources are never
    // opened. Each failure is appended with "; ", so two failures read as "netlink socket: …; …".
    for (auto& source : m_sources) {
        const std::string failed = source->Open();
        if (failed.empty()) {
            m_source = source.get();
            break;
        }
        TROV_LOG_INFO("USB watch: %s not available (%s)", source->Name(), failed.c_str());
        why += (why.empty() ? "" : "; ") + failed;
    }
    if (m_source == nullptr) {
        // why is empty only when m_sources is empty, because every source that fails adds its
        // text.
        if (error)
            *error = why.empty() ? std::string("no source") : why;
        return false;
    }
    m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_stopFd < 0) {
        if (error)
            *error = std::string("eventfd: ") + strerror(errno);
        // The opened source is closed again, so a failed Start leaves nothing open and SourceName
        // reports "".
        m_source->Close();
        m_source = nullptr;
        return false;
    }
    // The callback is stored before the thread exists, so Loop never sees it unset.
    m_onChange = std::move(onChange);
    TROV_LOG_INFO("USB watch: %s", m_source->Name());
    m_thread = std::thread([this] { Loop(); });
    return true;
}

void CUsbAttachWatcher::Stop() {
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        // The descriptor is a counter: the write cannot fail short of an overflow.
        [[maybe_unused]] const ssize_t n = ::write(m_stopFd, &one, sizeof one);
        m_thread.join();
    }
    // The stop descriptor and the source are closed only after the join, because Loop polls both
    // until it returns.
    if (m_stopFd >= 0) {
        ::close(m_stopFd);
        m_stopFd = -1;
    }
    if (m_source) {
        m_source->Close();
        m_source = nullptr;
    }
    m_onChange = nullptr;
}

std::string CUsbAttachWatcher::SourceName() const {
    return m_source ? m_source->Name() : "";
}

void CUsbAttachWatcher::Loop() {
    for (;;) {
        // The array is rebuilt on every pass. The sysfs source reports descriptor -1, so only the
        // stop descriptor is polled and the timeout is its period. The uevent source reports
        // period -1, so poll waits with no timeout.
        pollfd fds[2] = {{m_stopFd, POLLIN, 0}, {m_source->Descriptor(), POLLIN, 0}};
        const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
        // When r is 0 (a timeout), control falls through to Check. For the polling source, this is
        // the periodic reread of the device list.
        const int r = ::poll(fds, count, m_source->PeriodMs());
        if (r < 0) {
            if (errno == EINTR)
                continue;
            TROV_LOG_ERROR("USB watch: poll failed (%s)", strerror(errno));
            return;
        }
        // Stop is tested before the source, so a stop request wins even when both descriptors are
        // ready.
        if (fds[0].revents != 0)
            return;  // stopped
        // An error on the source (a receive overrun) is read and counted by Check; only a
        // descriptor that is no longer open ends the watch.
        if (count == 2 && (fds[1].revents & POLLNVAL) != 0) {
            TROV_LOG_ERROR("USB watch: %s failed", m_source->Name());
            return;
        }
        // Check drains whatever is pending. The callback runs at most once per pass, and only when
        // Check reports news.
        if (m_source->Check() && m_onChange)
            m_onChange();
    }
}

}  // namespace TrovApp
