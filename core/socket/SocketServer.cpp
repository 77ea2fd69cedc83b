// Start and Stop of the peer server: the listening socket, the reactor thread's life, the
// worker table's bookkeeping. The reactor is in SocketServerReactor.cpp, the workers in
// SocketServerWorkers.cpp.
#include "core/socket/SocketServer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "core/protocol/Packet.h"
#include "core/socket/SocketInternals.h"
#include "util/config/Timing.h"
#include "util/context/ThreadContext.h"
#include "util/log/Logger.h"

#include "core/socket/SocketInternals.h"

namespace Socket {

using namespace Internal;

namespace {
// Length of the kernel queue for accepted connections not yet taken by the reactor.
constexpr int kListenBacklog = 128;
}  // namespace

namespace Internal {

// Runs once per process: the soft limit is raised to the hard one, and a failure is only logged.
void RaiseDescriptorLimit() {
    static std::once_flag once;
    std::call_once(once, [] {
        rlimit lim{};
        if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
            lim.rlim_cur = lim.rlim_max;
            if (::setrlimit(RLIMIT_NOFILE, &lim) != 0)
                TROV_LOG_INFO("%s:%d", "setrlimit NOFILE", errno);
        }
    });
}

size_t DescriptorLimit() {
    rlimit lim{};
    // An unlimited limit, or a failed query, both count as SIZE_MAX.
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY)
        return SIZE_MAX;
    return static_cast<size_t>(lim.rlim_cur);
}

// Callers map every other errno, ECONNREFUSED included, to SOCKERR_FAILED.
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

}  // namespace Internal

int64_t CSocketServer::NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs this class's own Stop and WaitAllWorkers again after a derived destructor has done so; Stop
// returns at once when no listen thread is left.
CSocketServer::~CSocketServer() {
    Stop(static_cast<uint32_t>(TrovUtil::Timings().serverStopLimitMs));
    WaitAllWorkers();
}

bool CSocketServer::Start(const std::string& ip, uint32_t port, AcceptFilter filter,
                          CreateHandlerFn createHandler) {
    // A second Start is refused while the listen thread of the first still exists.
    if (m_hListenThread.joinable()) {
        TROV_LOG_ERROR("%s", "server already started");
        return false;
    }
    RaiseDescriptorLimit();
    m_bListening = 0;
    m_bFailed = 0;
    m_szIP = ip.substr(0, 15);
    m_nPort = port;
    m_pfnAcceptFilter = std::move(filter);
    m_pfnCreateHandler = std::move(createHandler);
    try {
        m_hListenThread = TrovUtil::StartThread([this] { ListenThreadProc(); });
    } catch (const std::system_error& e) {
        int32_t was = m_bFailed.exchange(1);
        TROV_LOG_ERROR("%s:%d", "ListenThreadProc error:", was);
        return false;
    }
    std::unique_lock<std::mutex> lock(m_startLock);
    // The listen thread sets its flag under m_startLock, so its notify cannot be missed between
    // this predicate check and the wait.
    m_startChanged.wait(lock, [this] { return m_bListening.load() || m_bFailed.load(); });
    if (m_bListening.load())
        return true;
    TROV_LOG_ERROR("%s:%d", "ListenThreadProc error:", m_bFailed.load());
    lock.unlock();
    // Joined on failure, so a later Start finds no joinable thread.
    m_hListenThread.join();
    return false;
}

bool CSocketServer::CreateListenSocket() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        TROV_LOG_ERROR("%s:%d", "socket", errno);
        return false;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(m_nPort));
    // Port 0 is allowed: the kernel picks a port, and getsockname below records it in
    // m_nBoundPort.
    bool ok = m_nPort <= 65535 && ::inet_pton(AF_INET, m_szIP.c_str(), &addr.sin_addr) == 1;
    // One retry after bindRetryDelayMs before giving up.
    if (ok && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        std::this_thread::sleep_for(
            std::chrono::milliseconds(TrovUtil::Timings().bindRetryDelayMs));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            TROV_LOG_ERROR("%s:%d", "bind error:", errno);
            ok = false;
        }
    } else if (!ok) {
        TROV_LOG_ERROR("%s:%d", "bind error:", EINVAL);
    }
    if (ok && ::listen(fd, kListenBacklog) != 0) {
        TROV_LOG_ERROR("%s:%d", "listen error:", errno);
        ok = false;
    }
    if (ok) {
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        // Events carry these ids, not the descriptors, so the reactor can tell the listening
        // socket and the wake-up eventfd apart from connections.
        epoll_event le{EPOLLIN, {.u64 = kListenId}};
        epoll_event we{EPOLLIN, {.u64 = kWakeId}};
        if (m_epoll < 0 || m_wakeFd < 0 || ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &le) != 0 ||
            ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &we) != 0) {
            TROV_LOG_ERROR("%s:%d", "epoll error:", errno);
            ok = false;
        }
    }
    // On any failure all three descriptors are closed and set to -1, so Stop and Wake find nothing
    // left to use.
    if (!ok) {
        ::close(fd);
        for (int* d : {&m_epoll, &m_wakeFd}) {
            if (*d >= 0)
                ::close(*d);
            *d = -1;
        }
        return false;
    }
    sockaddr_in bound{};
    socklen_t len = sizeof(bound);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) == 0)
        m_nBoundPort = ntohs(bound.sin_port);
    m_listenSock = fd;
    return true;
}

// Reports the outcome to Start under m_startLock, then runs the reactor on this thread until it
// returns.
int CSocketServer::ListenThreadProc() {
    const bool ok = CreateListenSocket();
    {
        std::lock_guard<std::mutex> lock(m_startLock);
        if (ok)
            m_bListening = 1;
        else
            m_bFailed = 1;
    }
    m_startChanged.notify_all();
    if (!ok) {
        TROV_LOG_ERROR("%s", "E_GENERIC_ERROR");
        return -1;
    }
    RunReactor();
    return 0;
}

// The eventfd counter adds up, so extra calls are harmless; one write makes the reactor's epoll
// wait return.
void CSocketServer::Wake() {
    uint64_t one = 1;
    if (m_wakeFd >= 0) {
        [[maybe_unused]] ssize_t w = ::write(m_wakeFd, &one, sizeof(one));
    }
}

// ---- Stop -----------------------------------------------------------------------------

void CSocketServer::Stop(uint32_t limitMs) {
    // Stop without a Start, or a second Stop, does nothing.
    if (!m_hListenThread.joinable())
        return;
    const int64_t start = NowMs();
    // Order: stop flag, reactor woken, busy connections told to stop and idle workers woken,
    // reactor joined, then up to the rest of limitMs waiting for the table to empty.
    m_bStop = 1;
    Wake();
    {
        std::lock_guard<std::mutex> lock(m_tableLock);
        for (auto& [id, slot] : m_table)
            if (slot->current != nullptr)
                slot->current->stop = 1;
        m_workAvailable.notify_all();
    }
    m_hListenThread.join();  // it wakes at once and closes what it holds
    {
        std::unique_lock<std::mutex> lock(m_tableLock);
        // Time already spent is taken off the limit. Example: limitMs 3000 with 500 ms spent
        // joining leaves up to 2500 ms.
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<int64_t>(limitMs) -
                                                   (NowMs() - start));
        m_tableChanged.wait_until(lock, end, [this] { return m_table.empty(); });
        if (!m_table.empty()) {
            // Past the limit: cut the remaining connections; their workers leave on their own
            // once their handler returns (the destructor waits for them).
            TROV_LOG_ERROR("%s:%d", "Stop: workers still running",
                           static_cast<int>(m_table.size()));
            // Shutdown rather than close: the worker still owns the descriptor, but its Send or
            // Receive now fails with SOCKERR_LOST.
            for (auto& [id, slot] : m_table)
                if (slot->current != nullptr)
                    slot->current->connecter.Shutdown();
        }
    }
    JoinFinished();
    ReleaseConnections(false);  // what the workers gave back meanwhile
    std::lock_guard<std::mutex> lock(m_tableLock);  // a late worker may still call Wake
    for (int* d : {&m_listenSock, &m_epoll, &m_wakeFd}) {
        if (*d >= 0)
            ::close(*d);
        *d = -1;
    }
    // Both flags are cleared so the server can be started again.
    m_bListening = 0;
    m_bStop = 0;
}

// Unlike Stop there is no time limit: it waits until every worker has left the table. It also
// stops idle workers through m_bStop and clears the flag afterwards.
void CSocketServer::WaitAllWorkers() {
    {
        std::unique_lock<std::mutex> lock(m_tableLock);
        for (auto& [id, slot] : m_table) {
            if (slot->current != nullptr) {
                slot->current->stop = 1;
                slot->current->connecter.Shutdown();
            }
        }
        m_bStop = 1;  // idle workers leave too
        m_workAvailable.notify_all();
        m_tableChanged.wait(lock, [this] { return m_table.empty(); });
        m_bStop = 0;
    }
    JoinFinished();
    // Connections are released for good only when no listen thread is left.
    if (!m_hListenThread.joinable())
        ReleaseConnections(true);
}

}  // namespace Socket
