// POSIX implementation of the client connection: non-blocking sockets whose waits block in
// poll() on the socket and the cancel flag's eventfd until data, cancel or the deadline.
#include "core/socket/SocketConnecter.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "core/socket/SocketInternals.h"
#include "util/config/Timing.h"
#include "util/log/Logger.h"

namespace Socket {

namespace {

// Lower bound for both socket buffers in ConfigureSocket, the same as a whole packet buffer
// (8-byte header plus up to 65528 data bytes).
constexpr int kSocketBufferSize = 65536;

// Steady clock, so deadlines do not move when the wall clock is changed.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A null flag never cancels.
bool Cancelled(const CancelFlag* cancel) {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed) != 0;
}

// Without an eventfd for the cancel flag (descriptors exhausted), a wait re-checks the flag
// this often; the normal path never wakes without a reason.
constexpr int64_t kFallbackSliceMs = 50;

// Blocks until the socket has the events (or an error), the cancel flag is set, or the
// deadline (steady milliseconds) passes. A wake-up is only a hint: callers re-check.
void WaitReady(int fd, short events, const CancelFlag* cancel, int64_t deadlineMs) {
    // The second slot is only used when n becomes 2; until then its -1 descriptor is outside the
    // count.
    pollfd p[2] = {{fd, events, 0}, {-1, POLLIN, 0}};
    nfds_t n = 1;
    // A deadline already past still gives poll a 1 ms timeout, through the +1 below.
    int64_t left = deadlineMs - NowMs();
    if (left < 0)
        left = 0;
    if (cancel != nullptr) {
        p[1].fd = cancel->WaitFd();
        // Without a descriptor the flag cannot wake poll, so the wait is cut to 50 ms and the
        // caller's loop checks the flag again.
        if (p[1].fd >= 0)
            n = 2;
        else if (left > kFallbackSliceMs)
            left = kFallbackSliceMs;
        // Checked after WaitFd, so a flag set before a waiter existed returns at once instead of
        // sleeping.
        if (cancel->load() != 0)
            return;  // set before the descriptor existed or was watched
    }
    // +1: poll rounds down, and waking just before the deadline would only wait again.
    int r = ::poll(p, n, static_cast<int>(left > INT32_MAX - 1 ? INT32_MAX - 1 : left) + 1);
    // Readable while the flag reads 0 means a stale signal. A read on an eventfd without
    // EFD_SEMAPHORE resets its whole counter to 0.
    if (r > 0 && n == 2 && (p[1].revents & POLLIN) != 0 && cancel->load() == 0) {
        // A set that raced with a clear left the descriptor readable: drain it, or the next
        // wait would return at once.
        uint64_t drained = 0;
        [[maybe_unused]] ssize_t got = ::read(p[1].fd, &drained, sizeof(drained));
    }
}

}  // namespace

CancelFlag::~CancelFlag() {
    int fd = m_fd.load();
    if (fd >= 0)
        ::close(fd);
}

// Makes the eventfd lazily. Two threads may race here: the loser of the compare-exchange closes
// its own descriptor and returns the winner's, so only one descriptor is ever kept.
int CancelFlag::WaitFd() const {
    int fd = m_fd.load(std::memory_order_acquire);
    if (fd >= 0)
        return fd;
    int made = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (made < 0)
        return -1;
    // Signal does nothing while there is no descriptor, so a flag already set is written into the
    // new eventfd now, and poll sees it readable at once.
    if (m_value.load() != 0) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t w = ::write(made, &one, sizeof(one));
    }
    int expected = -1;
    if (!m_fd.compare_exchange_strong(expected, made)) {
        ::close(made);
        return expected;
    }
    return made;
}

void CancelFlag::Signal(int32_t v) {
    int fd = m_fd.load(std::memory_order_acquire);
    // No waiter has asked for a descriptor yet; a later WaitFd picks up the value at its own
    // check.
    if (fd < 0)
        return;
    if (v != 0) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t w = ::write(fd, &one, sizeof(one));
    } else {
        // One read empties the counter, however many non-zero stores wrote to it.
        uint64_t drained = 0;  // cleared: a later wait must block again
        [[maybe_unused]] ssize_t r = ::read(fd, &drained, sizeof(drained));
    }
}

void CancelFlag::store(int32_t v, std::memory_order order) {
    m_value.store(v, order);
    Signal(v);
}

// Signals only on a real change, so exchange(1) on a set flag adds nothing, and exchange(0) on a
// clear one reads nothing.
int32_t CancelFlag::exchange(int32_t v, std::memory_order order) {
    int32_t was = m_value.exchange(v, order);
    if (was != v)
        Signal(v);
    return was;
}

namespace {

bool ParseIPv4(const std::string& ip, in_addr& out) {
    return !ip.empty() && ip.size() <= 15 && ::inet_pton(AF_INET, ip.c_str(), &out) == 1;
}

}  // namespace

// Used by Connect and Attach on every socket they hold.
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
    // Drops any earlier socket of this object. Each step below runs only while m_nError is still
    // SOCKERR_NONE, and the single exit at the end closes fd on failure.
    Close();
    m_nError = SOCKERR_NONE;
    m_szIP = ip.substr(0, 15);
    m_nPort = port;
    m_nTimeout = timeoutMs;

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // A bad address or a port outside 1..65535 is reported as SOCKERR_LOST, with EINVAL in the
    // log; no socket is made.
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
        // The source port is chosen at connect, for the whole address pair: a bind to port 0
        // would take a port of its own for good, so a copy of many small files (a connection
        // per command) ran out of ports while the closed ones waited out TIME_WAIT.
        const int noPort = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &noPort, sizeof noPort);
        if (ParseIPv4(sourceIp, src.sin_addr) &&
            ::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof(src)) != 0) {
            m_nError = SOCKERR_LOST;
            TROV_LOG_ERROR("%s: %d", "socket bind error", errno);
        }
    }
    if (m_nError == SOCKERR_NONE) {
        ConfigureSocket(fd);
        int r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        // On a non-blocking socket EINPROGRESS is the normal answer; any other error fails at
        // once.
        if (r != 0 && errno != EINPROGRESS) {
            m_nError = SOCKERR_LOST;
            TROV_LOG_ERROR("%s: %d", "socket connect error", errno);
        } else if (r != 0) {
            const int64_t deadline = NowMs() + static_cast<int64_t>(timeoutMs);
            // Each round checks cancel, then makes a zero-timeout poll for writability (connect
            // finished), then checks the deadline, and only then blocks in WaitReady.
            for (;;) {
                if (Cancelled(cancel)) {
                    m_nError = SOCKERR_CANCELLED;
                    break;
                }
                pollfd ready{fd, POLLOUT, 0};
                if (::poll(&ready, 1, 0) > 0) {
                    int err = 0;
                    socklen_t len = sizeof(err);
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                    if (err != 0) {
                        m_nError = SOCKERR_LOST;
                        TROV_LOG_ERROR("%s: %d", "socket connect error", err);
                    }
                    break;
                }
                if (NowMs() >= deadline) {
                    m_nError = SOCKERR_TIMEOUT;
                    // Whole seconds, truncated: a 2500 ms timeout logs 2.
                    TROV_LOG_ERROR("%s: %d seconds timeout", "connect wait",
                                   static_cast<int>(timeoutMs / 1000));
                    break;
                }
                WaitReady(fd, POLLOUT, cancel, deadline);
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

// The time limit runs from the start of the call, not from the last progress, so a slow but steady
// send still ends with SOCKERR_TIMEOUT after socketSendLimitMs.
bool CSocketConnecter::SendV(const struct iovec* iovIn, int iovcnt, const CancelFlag* cancel) {
    m_nError = SOCKERR_NONE;
    const int64_t start = NowMs();
    const int64_t limit = TrovUtil::Timings().socketSendLimitMs;
    constexpr int kMaxIov = 4;
    // Works on a local copy of at most 4 entries, which is advanced as bytes go out, so the
    // caller's array is never changed.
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
        // MSG_NOSIGNAL turns a closed peer into EPIPE, which IsLostError maps to SOCKERR_LOST,
        // instead of a SIGPIPE. MSG_DONTWAIT keeps the call from blocking whatever the socket's
        // flags are.
        ssize_t n = ::sendmsg(m_sock, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            size_t left = static_cast<size_t>(n);
            // Skips fully sent buffers and trims the partial one. Example: buffers of 8 and 100
            // bytes with 50 sent: first moves past the 8, and the second starts 42 bytes in with
            // 58 left.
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
        // EAGAIN, EINTR and a send of 0 bytes fall through to the time check and a wait for
        // POLLOUT.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            int err = errno;
            m_nError = Internal::IsLostError(err) ? SOCKERR_LOST : SOCKERR_FAILED;
            TROV_LOG_ERROR("%s: %d", "socket send error", err);
            return false;
        }
        if (NowMs() - start > limit) {
            m_nError = SOCKERR_TIMEOUT;
            TROV_LOG_ERROR("%s: %d seconds no data", "socket send error",
                           static_cast<int>(limit / 1000));
            return false;
        }
        // One past the limit, so the wait ends where the strict > check above fires.
        WaitReady(m_sock, POLLOUT, cancel, start + limit + 1);
    }
}

// Same loop as SendV, against socketRecvLimitMs, counted from the start of the call.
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
        // recv returns 0 only when the peer has closed its side, so the remaining bytes can never
        // come.
        if (n == 0) {
            m_nError = SOCKERR_LOST;
            TROV_LOG_ERROR("%s: %d", "socket recv error", 0);
            return false;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            int err = errno;
            m_nError = Internal::IsLostError(err) ? SOCKERR_LOST : SOCKERR_FAILED;
            TROV_LOG_ERROR("%s: %d", "socket recv error", err);
            return false;
        }
        if (NowMs() - start > limit) {
            m_nError = SOCKERR_TIMEOUT;
            TROV_LOG_ERROR("%s: %d seconds no data", "socket recv error",
                           static_cast<int>(limit / 1000));
            return false;
        }
        WaitReady(m_sock, POLLIN, cancel, start + limit + 1);
    }
}

// Can be called repeatedly; m_sock is -1 afterwards.
void CSocketConnecter::Close() {
    if (m_sock >= 0)
        ::close(m_sock);
    m_sock = -1;
}

// Takes ownership of fd and closes any earlier socket. With fd -1 it only clears the state.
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

// Unlike Close, the descriptor stays owned by this object, so its number cannot be reused by
// another open while another thread still works on m_sock.
void CSocketConnecter::Shutdown() {
    if (m_sock >= 0)
        ::shutdown(m_sock, SHUT_RDWR);
}

}  // namespace Socket
