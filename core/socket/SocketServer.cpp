// The listen thread, the worker pool and Stop of the peer server.
#include "core/socket/SocketServer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

#include "util/config/Timing.h"
#include "util/log/Logger.h"

namespace Socket {

namespace {
constexpr int kListenBacklog = 64;
}

int64_t CSocketServer::NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

CSocketServer::~CSocketServer() {
    Stop(static_cast<uint32_t>(TrovUtil::Timings().serverStopLimitMs));
    WaitAllWorkers();
}

bool CSocketServer::Start(const std::string& ip, uint32_t port, AcceptFilter filter,
                          CreateHandlerFn createHandler) {
    if (m_hListenThread.joinable()) {
        TROV_LOG_ERROR("%s", "server already started");
        return false;
    }
    m_bListening = 0;
    m_bFailed = 0;
    m_szIP = ip.substr(0, 15);
    m_nPort = port;
    m_pfnAcceptFilter = std::move(filter);
    m_pfnCreateHandler = std::move(createHandler);
    try {
        m_hListenThread = std::thread([this] { ListenThreadProc(); });
    } catch (const std::system_error& e) {
        int32_t was = m_bFailed.exchange(1);
        TROV_LOG_ERROR("%s:%d", "ListenThreadProc error:", was);
        return false;
    }
    for (;;) {
        if (m_bListening.load())
            return true;
        if (m_bFailed.load()) {
            TROV_LOG_ERROR("%s:%d", "ListenThreadProc error:", m_bFailed.load());
            m_hListenThread.join();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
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
    bool ok = m_nPort <= 65535 && ::inet_pton(AF_INET, m_szIP.c_str(), &addr.sin_addr) == 1;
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
    if (!ok) {
        ::close(fd);
        return false;
    }
    sockaddr_in bound{};
    socklen_t len = sizeof(bound);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) == 0)
        m_nBoundPort = ntohs(bound.sin_port);
    m_listenSock = fd;
    return true;
}

int CSocketServer::ListenThreadProc() {
    if (!CreateListenSocket()) {
        TROV_LOG_ERROR("%s", "E_GENERIC_ERROR");
        m_bFailed = 1;
        return -1;
    }
    m_bListening = 1;
    int pendingFd = -1;
    PeerInfo pendingPeer;
    int64_t pendingSince = 0;
    while (!m_bStop.load()) {
        JoinFinished();
        if (pendingFd < 0) {
            int fd = -1;
            PeerInfo peer;
            if (!AcceptOne(fd, peer))
                continue;
            pendingFd = fd;
            pendingPeer = peer;
            pendingSince = NowMs();
        }
        if (Assign(pendingFd, pendingPeer)) {
            pendingFd = -1;
            continue;
        }
        // The pool is full: wait for a worker to come free, but not for ever.
        if (NowMs() - pendingSince > TrovUtil::Timings().socketRecvLimitMs) {
            TROV_LOG_ERROR("%s", "no free worker: connection dropped");
            ::close(pendingFd);
            pendingFd = -1;
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (pendingFd >= 0)
        ::close(pendingFd);
    return 0;
}

bool CSocketServer::AcceptOne(int& fd, PeerInfo& peer) {
    pollfd p{m_listenSock, POLLIN, 0};
    int r = ::poll(&p, 1, 1);
    if (r < 0 && errno != EINTR)
        TROV_LOG_ERROR("%s:%d", "select error", errno);
    if (r <= 0)
        return false;
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    fd = ::accept4(m_listenSock, reinterpret_cast<sockaddr*>(&addr), &len,
                   SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            TROV_LOG_ERROR("%s:%d", "accept error", errno);
        return false;
    }
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof(text));
    peer = PeerInfo{};
    peer.strIP = text;
    peer.nPort = ntohs(addr.sin_port);
    if (m_pfnAcceptFilter && !m_pfnAcceptFilter(peer.strIP)) {
        TROV_LOG_ERROR("%s %s", "connection refused by the accept filter:", text);
        ::close(fd);
        fd = -1;
        return false;
    }
    return true;
}

bool CSocketServer::Assign(int fd, const PeerInfo& peer) {
    std::unique_lock<std::mutex> lock(m_tableLock);
    for (auto& [id, slot] : m_table) {
        if (slot->busy.load() == 0 && !slot->leaving && slot->stop.load() == 0) {
            slot->connecter.Attach(fd, peer.strIP);
            slot->peer = peer;
            slot->handler.reset();
            slot->createHandler = m_pfnCreateHandler;
            slot->evicted = false;
            slot->waitingSinceMs = NowMs();
            slot->busy = 1;
            slot->wake.notify_all();
            return true;
        }
    }
    if (m_table.size() < m_nMaxWorkers) {
        auto slot = std::make_unique<ConnectionSlot>();
        ConnectionSlot* raw = slot.get();
        raw->owner = this;
        raw->id = m_nNextSlotId++;
        raw->connecter.Attach(fd, peer.strIP);
        raw->peer = peer;
        raw->createHandler = m_pfnCreateHandler;
        raw->waitingSinceMs = NowMs();
        raw->busy = 1;
        try {
            raw->worker = std::thread([this, raw] { ConnectHandleProc(raw); });
        } catch (const std::system_error&) {
            TROV_LOG_ERROR("%s", "CreateThread error: connection not served");
            return true;  // the slot (and with it the socket) is released here
        }
        ++m_nThreadsCreated;
        m_table.emplace(raw->id, std::move(slot));
        return true;
    }
    // Full: drop the connection that has waited longest for its peer.
    const int64_t now = NowMs();
    ConnectionSlot* stalest = nullptr;
    int64_t oldest = 0;
    for (auto& [id, slot] : m_table) {
        int64_t since = slot->waitingSinceMs.load();
        if (since < 0 || slot->evicted || now - since < TrovUtil::Timings().workerStaleMs)
            continue;
        if (stalest == nullptr || since < oldest) {
            stalest = slot.get();
            oldest = since;
        }
    }
    if (stalest != nullptr) {
        TROV_LOG_INFO("%s %s", "worker pool full: dropping a waiting connection of",
                      stalest->peer.strIP.c_str());
        stalest->evicted = true;
        stalest->connecter.Shutdown();
    }
    return false;
}

void CSocketServer::ResetSlot(ConnectionSlot* slot) {
    std::unique_ptr<CHandler> handler;
    {
        std::lock_guard<std::mutex> lock(m_tableLock);
        slot->connecter.Close();
        handler = std::move(slot->handler);
        slot->createHandler = nullptr;
        slot->waitingSinceMs = -1;
        slot->busy = 0;
    }
    handler.reset();  // outside the lock: a handler may take a moment to wind down
}

bool CSocketServer::WaitForConnection(ConnectionSlot* slot, int64_t idleSinceMs) {
    std::unique_lock<std::mutex> lock(m_tableLock);
    for (;;) {
        if (m_bStop.load() || slot->stop.load())
            break;
        if (slot->busy.load() != 0)
            return true;
        int64_t deadline = idleSinceMs + TrovUtil::Timings().workerIdleLimitMs;
        int64_t left = deadline - NowMs();
        if (left <= 0)
            break;
        slot->wake.wait_for(lock, std::chrono::milliseconds(left));
    }
    slot->busy = 1;  // never handed a connection again
    slot->leaving = true;
    return false;
}

void CSocketServer::LeaveSlot(ConnectionSlot* slot) {
    std::unique_ptr<CHandler> handler;
    {
        std::lock_guard<std::mutex> lock(m_tableLock);
        slot->connecter.Close();
        handler = std::move(slot->handler);
        slot->leaving = true;
        slot->busy = 1;
    }
    handler.reset();
    // One section: once the slot is gone from the table, its thread is already queued for
    // joining, so whoever waits for an empty table also waits for this thread to end.
    std::lock_guard<std::mutex> lock(m_tableLock);
    auto it = m_table.find(slot->id);
    if (it != m_table.end()) {
        m_finished.push_back(std::move(it->second->worker));
        m_table.erase(it);
    }
    m_tableChanged.notify_all();
}

int CSocketServer::ConnectHandleProc(ConnectionSlot* slot) {
    LeaveSlot(slot);
    return 0;
}

void CSocketServer::JoinFinished() {
    std::vector<std::thread> done;
    {
        std::lock_guard<std::mutex> lock(m_tableLock);
        done.swap(m_finished);
    }
    for (std::thread& t : done)
        if (t.joinable())
            t.join();
}

bool CSocketServer::HasActiveConnection() {
    std::lock_guard<std::mutex> lock(m_tableLock);
    for (auto& [id, slot] : m_table)
        if (slot->busy.load() != 0 && !slot->leaving)
            return true;
    return false;
}

size_t CSocketServer::WorkerCount() {
    std::lock_guard<std::mutex> lock(m_tableLock);
    return m_table.size();
}

void CSocketServer::Stop(uint32_t limitMs) {
    if (!m_hListenThread.joinable())
        return;
    const int64_t start = NowMs();
    m_bStop = 1;
    {
        std::lock_guard<std::mutex> lock(m_tableLock);
        for (auto& [id, slot] : m_table) {
            slot->stop = 1;
            slot->wake.notify_all();
        }
    }
    m_hListenThread.join();  // it polls the flag every millisecond
    {
        std::unique_lock<std::mutex> lock(m_tableLock);
        while (!m_table.empty()) {
            int64_t left = static_cast<int64_t>(limitMs) - (NowMs() - start);
            if (left <= 0)
                break;
            m_tableChanged.wait_for(lock, std::chrono::milliseconds(std::min<int64_t>(left, 1)));
        }
        if (!m_table.empty()) {
            // Past the limit: cut the remaining connections; their workers leave on their own
            // once their handler returns (the destructor waits for them).
            TROV_LOG_ERROR("%s:%d", "Stop: workers still running",
                           static_cast<int>(m_table.size()));
            for (auto& [id, slot] : m_table)
                slot->connecter.Shutdown();
        }
    }
    JoinFinished();
    if (m_listenSock >= 0)
        ::close(m_listenSock);
    m_listenSock = -1;
    m_bListening = 0;
    m_bStop = 0;
}

void CSocketServer::WaitAllWorkers() {
    {
        std::unique_lock<std::mutex> lock(m_tableLock);
        for (auto& [id, slot] : m_table) {
            slot->stop = 1;
            slot->wake.notify_all();
            slot->connecter.Shutdown();
        }
        m_tableChanged.wait(lock, [this] { return m_table.empty(); });
    }
    JoinFinished();
}

}  // namespace Socket
