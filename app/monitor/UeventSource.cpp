// Kernel uevents over netlink: the socket, the reading, and the filter on action and
// subsystem.
#include "app/monitor/UeventSource.h"

#include <errno.h>
#include <linux/netlink.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string_view>

#include "util/log/Logger.h"

namespace TrovApp {

namespace {

constexpr unsigned kKernelGroup = 1;     // the kernel's uevents (udev's own group is 2)
constexpr int kReceiveBuffer = 1 << 20;  // a burst of a hub's devices fits
constexpr size_t kMessageLimit = 8192;   // a uevent is at most a few kilobytes

}  // namespace

std::string CUeventSource::Open() {
    Close();
    const int fd =
        ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (fd < 0)
        return std::string("netlink socket: ") + strerror(errno);
    const int size = kReceiveBuffer;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_pid = 0;  // the kernel picks a port id
    addr.nl_groups = kKernelGroup;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const std::string error = std::string("netlink bind: ") + strerror(errno);
        ::close(fd);
        return error;
    }
    m_fd = fd;
    return {};
}

void CUeventSource::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool CUeventSource::Check() {
    if (m_fd < 0)
        return false;
    bool news = false;
    char buffer[kMessageLimit];
    for (;;) {
        sockaddr_nl from{};
        iovec iov{buffer, sizeof buffer};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        const ssize_t n = ::recvmsg(m_fd, &msg, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ENOBUFS) {
                // Messages were lost: something may have come or gone.
                TROV_LOG_ERROR("%s", "uevents: receive buffer overrun");
                news = true;
                continue;
            }
            break;  // EAGAIN: all read
        }
        // Only the kernel (port id 0) on its group; a truncated message is not trusted.
        if (from.nl_pid != 0 || (msg.msg_flags & MSG_TRUNC) != 0)
            continue;
        if (IsAttachEvent(buffer, static_cast<size_t>(n)))
            news = true;
    }
    return news;
}

bool CUeventSource::IsAttachEvent(const char* data, size_t size) {
    std::string_view action, subsystem;
    bool first = true;
    size_t at = 0;
    while (at < size) {
        const void* end = memchr(data + at, '\0', size - at);
        const size_t len =
            end ? static_cast<size_t>(static_cast<const char*>(end) - (data + at)) : size - at;
        const std::string_view field(data + at, len);
        at += len + 1;
        if (first) {
            first = false;
            // The header "action@devpath"; udev's own messages start otherwise.
            if (field.find('@') == std::string_view::npos)
                return false;
            continue;
        }
        if (field.substr(0, 7) == "ACTION=")
            action = field.substr(7);
        else if (field.substr(0, 10) == "SUBSYSTEM=")
            subsystem = field.substr(10);
    }
    return (action == "add" || action == "remove") && (subsystem == "usb" || subsystem == "block");
}

}  // namespace TrovApp
