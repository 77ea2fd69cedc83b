// POSIX implementation of the client connection: non-blocking sockets and 1 ms poll slices.
#include "core/socket/SocketConnecter.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "util/config/Timing.h"
#include "util/log/Logger.h"

namespace Socket {

namespace {

constexpr int kSocketBufferSize = 65536;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool Cancelled(const CancelFlag* cancel) {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed) != 0;
}

// The errors that mean the connection is gone.
bool IsLostError(int err) {
    switch (err) {
        case ENETDOWN:
        case ENETUNREACH:
        case ENETRESET:
        case ECONNABORTED:
        case ECONNRESET:
        case EPIPE:
        case ENOTCONN:
            return true;
        default:
            return false;
    }
}

int PollSliceMs() {
    int64_t slice = TrovUtil::Timings().socketPollSliceMs;
    return slice < 0 ? 0 : (slice > 1 ? 1 : static_cast<int>(slice));
}

// Waits at most one poll slice for the events; true when they (or an error) are ready.
bool WaitReady(int fd, short events) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, PollSliceMs());
    return r > 0;
}

bool ParseIPv4(const std::string& ip, in_addr& out) {
    return !ip.empty() && ip.size() <= 15 && ::inet_pton(AF_INET, ip.c_str(), &out) == 1;
}

}  // namespace

void CSocketConnecter::ConfigureSocket(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    for (int opt : {SO_RCVBUF, SO_SNDBUF}) {
        int size = 0;
        socklen_t len = sizeof(size);
        // Linux reports twice the size set; anything at least the packet size is kept.
        if (::getsockopt(fd, SOL_SOCKET, opt, &size, &len) != 0 || size < kSocketBufferSize) {
            int want = kSocketBufferSize;
            ::setsockopt(fd, SOL_SOCKET, opt, &want, sizeof(want));
        }
    }
}

bool CSocketConnecter::Connect(const std::string& ip, uint32_t port, uint32_t timeoutMs,
                               const CancelFlag* cancel, const std::string& sourceIp) {
    Close();
    m_nError = SOCKERR_NONE;
    m_szIP = ip.substr(0, 15);
    m_nPort = port;
    m_nTimeout = timeoutMs;

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (!ParseIPv4(m_szIP, addr.sin_addr) || port == 0 || port > 65535) {
        m_nError = SOCKERR_LOST;
        TROV_LOG_ERROR("%s: %d", "socket connect error", EINVAL);
    }
    int fd = -1;
    if (m_nError == SOCKERR_NONE) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            m_nError = SOCKERR_LOST;
            TROV_LOG_ERROR("%s: %d", "socket connect error", errno);
        }
    }
    if (m_nError == SOCKERR_NONE && !sourceIp.empty()) {
        sockaddr_in src{};
        src.sin_family = AF_INET;
        if (ParseIPv4(sourceIp, src.sin_addr) &&
            ::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof(src)) != 0) {
            m_nError = SOCKERR_LOST;
            TROV_LOG_ERROR("%s: %d", "socket bind error", errno);
        }
    }
    if (m_nError == SOCKERR_NONE) {
        ConfigureSocket(fd);
        int r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        if (r != 0 && errno != EINPROGRESS) {
            m_nError = SOCKERR_LOST;
            TROV_LOG_ERROR("%s: %d", "socket connect error", errno);
        } else if (r != 0) {
            const int64_t start = NowMs();
            for (;;) {
                if (Cancelled(cancel)) {
                    m_nError = SOCKERR_CANCELLED;
                    break;
                }
                if (WaitReady(fd, POLLOUT)) {
                    int err = 0;
                    socklen_t len = sizeof(err);
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                    if (err != 0) {
                        m_nError = SOCKERR_LOST;
                        TROV_LOG_ERROR("%s: %d", "socket connect error", err);
                    }
                    break;
                }
                if (NowMs() - start >= static_cast<int64_t>(timeoutMs)) {
                    m_nError = SOCKERR_TIMEOUT;
                    TROV_LOG_ERROR("%s: %d seconds timeout", "connect wait",
                                   static_cast<int>(timeoutMs / 1000));
                    break;
                }
            }
        }
    }
    if (m_nError == SOCKERR_NONE) {
        m_sock = fd;
        return true;
    }
    TROV_LOG_INFO("%d", m_nError);
    if (fd >= 0)
        ::close(fd);
    m_sock = -1;
    return false;
}

bool CSocketConnecter::Send(uint32_t count, const void* data, const CancelFlag* cancel) {
    iovec iov{const_cast<void*>(data), count};
    return SendV(&iov, 1, cancel);
}

bool CSocketConnecter::SendV(const struct iovec* iovIn, int iovcnt, const CancelFlag* cancel) {
    m_nError = SOCKERR_NONE;
    const int64_t start = NowMs();
    const int64_t limit = TrovUtil::Timings().socketSendLimitMs;
    constexpr int kMaxIov = 4;
    if (iovcnt < 0 || iovcnt > kMaxIov) {
        m_nError = SOCKERR_FAILED;
        return false;
    }
    iovec iov[kMaxIov];
    size_t total = 0;
    for (int i = 0; i < iovcnt; ++i) {
        iov[i] = iovIn[i];
        total += iov[i].iov_len;
    }
    int first = 0;
    size_t sent = 0;
    for (;;) {
        if (Cancelled(cancel)) {
            m_nError = SOCKERR_CANCELLED;
            return false;
        }
        if (sent == total)
            return true;  // only for an empty send
        msghdr msg{};
        msg.msg_iov = iov + first;
        msg.msg_iovlen = static_cast<size_t>(iovcnt - first);
        ssize_t n = ::sendmsg(m_sock, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            size_t left = static_cast<size_t>(n);
            while (first < iovcnt && left >= iov[first].iov_len) {
                left -= iov[first].iov_len;
                ++first;
            }
            if (first < iovcnt && left > 0) {
                iov[first].iov_base = static_cast<uint8_t*>(iov[first].iov_base) + left;
                iov[first].iov_len -= left;
            }
            if (sent == total)
                return true;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            int err = errno;
            m_nError = IsLostError(err) ? SOCKERR_LOST : SOCKERR_FAILED;
            TROV_LOG_ERROR("%s: %d", "socket send error", err);
            return false;
        }
        if (NowMs() - start > limit) {
            m_nError = SOCKERR_TIMEOUT;
            TROV_LOG_ERROR("%s: %d seconds no data", "socket send error",
                           static_cast<int>(limit / 1000));
            return false;
        }
        WaitReady(m_sock, POLLOUT);
    }
}

bool CSocketConnecter::Receive(uint32_t count, void* buffer, const CancelFlag* cancel) {
    m_nError = SOCKERR_NONE;
    const int64_t start = NowMs();
    const int64_t limit = TrovUtil::Timings().socketRecvLimitMs;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t got = 0;
    for (;;) {
        if (Cancelled(cancel)) {
            m_nError = SOCKERR_CANCELLED;
            return false;
        }
        if (got == count)
            return true;  // only for an empty receive
        ssize_t n = ::recv(m_sock, out + got, count - got, MSG_DONTWAIT);
        if (n > 0) {
            got += static_cast<uint32_t>(n);
            if (got == count)
                return true;
            continue;
        }
        if (n == 0) {
            m_nError = SOCKERR_LOST;
            TROV_LOG_ERROR("%s: %d", "socket recv error", 0);
            return false;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            int err = errno;
            m_nError = IsLostError(err) ? SOCKERR_LOST : SOCKERR_FAILED;
            TROV_LOG_ERROR("%s: %d", "socket recv error", err);
            return false;
        }
        if (NowMs() - start > limit) {
            m_nError = SOCKERR_TIMEOUT;
            TROV_LOG_ERROR("%s: %d seconds no data", "socket recv error",
                           static_cast<int>(limit / 1000));
            return false;
        }
        WaitReady(m_sock, POLLIN);
    }
}

void CSocketConnecter::Close() {
    if (m_sock >= 0)
        ::close(m_sock);
    m_sock = -1;
}

void CSocketConnecter::Attach(int fd, const std::string& peerIp) {
    Close();
    m_sock = fd;
    m_szIP = peerIp.substr(0, 15);
    m_nError = SOCKERR_NONE;
    if (fd >= 0) {
        int flags = ::fcntl(fd, F_GETFL, 0);
        if (flags >= 0)
            ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        ConfigureSocket(fd);
    }
}

void CSocketConnecter::Shutdown() {
    if (m_sock >= 0)
        ::shutdown(m_sock, SHUT_RDWR);
}

}  // namespace Socket
