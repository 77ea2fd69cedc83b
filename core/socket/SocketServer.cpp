// The listen thread (an epoll reactor holding connections between packets), the worker pool
// that serves complete packets, and Start/Stop of the peer server.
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
#include "util/config/Timing.h"
#include "util/log/Logger.h"

namespace Socket {

namespace {

constexpr int kListenBacklog = 128;
constexpr uint64_t kListenId = 1;
constexpr uint64_t kWakeId = 2;
constexpr int kAcceptBurst = 64;   // accepts per wake-up, so reads are not starved
constexpr int kEventBatch = 64;
constexpr size_t kTrimPeak = 64;   // a flood this large is followed by a malloc_trim

// Lets the process hold as many descriptors as it may (soft limit up to the hard one).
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
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY)
        return SIZE_MAX;
    return static_cast<size_t>(lim.rlim_cur);
}

bool IsLostError(int err) {
    return err == ECONNRESET || err == EPIPE || err == ENOTCONN || err == ECONNABORTED ||
           err == ENETDOWN || err == ENETUNREACH || err == ENETRESET;
}

}  // namespace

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
    RaiseDescriptorLimit();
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
    std::unique_lock<std::mutex> lock(m_startLock);
    m_startChanged.wait(lock, [this] { return m_bListening.load() || m_bFailed.load(); });
    if (m_bListening.load())
        return true;
    TROV_LOG_ERROR("%s:%d", "ListenThreadProc error:", m_bFailed.load());
    lock.unlock();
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
    if (ok) {
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        epoll_event le{EPOLLIN, {.u64 = kListenId}};
        epoll_event we{EPOLLIN, {.u64 = kWakeId}};
        if (m_epoll < 0 || m_wakeFd < 0 || ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &le) != 0 ||
            ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &we) != 0) {
            TROV_LOG_ERROR("%s:%d", "epoll error:", errno);
            ok = false;
        }
    }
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

void CSocketServer::Wake() {
    uint64_t one = 1;
    if (m_wakeFd >= 0) {
        [[maybe_unused]] ssize_t w = ::write(m_wakeFd, &one, sizeof(one));
    }
}

// ---- The reactor ----------------------------------------------------------------------

void CSocketServer::RunReactor() {
    const TrovUtil::Timing& t = TrovUtil::Timings();
    m_nMaxConnections = std::max<size_t>(
        1, std::min<size_t>(static_cast<size_t>(std::max<int64_t>(1, t.serverMaxConnections)),
                            DescriptorLimit() / 2));
    m_acceptPausedUntil = -1;
    epoll_event events[kEventBatch];
    while (!m_bStop.load()) {
        JoinFinished();
        int64_t next = -1;
        if (!m_deadlines.empty())
            next = m_deadlines.begin()->first;
        if (m_acceptPausedUntil >= 0 && (next < 0 || m_acceptPausedUntil < next))
            next = m_acceptPausedUntil;
        int timeout = -1;
        if (next >= 0)
            timeout = static_cast<int>(std::clamp<int64_t>(next - NowMs() + 1, 0, INT32_MAX));
        int n = ::epoll_wait(m_epoll, events, kEventBatch, timeout);
        if (n < 0 && errno != EINTR) {
            TROV_LOG_ERROR("%s:%d", "select error", errno);
            break;
        }
        for (int i = 0; i < n && !m_bStop.load(); ++i) {
            const uint64_t id = events[i].data.u64;
            if (id == kListenId) {
                AcceptReady();
            } else if (id == kWakeId) {
                uint64_t count = 0;
                [[maybe_unused]] ssize_t r = ::read(m_wakeFd, &count, sizeof(count));
            } else {
                auto it = m_conns.find(id);
                if (it == m_conns.end())
                    continue;  // closed earlier in this batch
                Connection* c = it->second.get();
                if (c->state == Connection::kReading)
                    OnReadable(c);
                else if (c->state == Connection::kWriting)
                    OnWritable(c);
            }
        }
        TakeReturned();
        ExpireDeadlines();
        if (m_acceptPausedUntil >= 0 && NowMs() >= m_acceptPausedUntil) {
            m_acceptPausedUntil = -1;
            epoll_event le{EPOLLIN, {.u64 = kListenId}};
            ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, m_listenSock, &le);
        }
        MaybeTrimMemory();
    }
    ReleaseConnections(false);
}

void CSocketServer::AcceptReady() {
    for (int i = 0; i < kAcceptBurst; ++i) {
        sockaddr_in addr{};
        socklen_t len = sizeof(addr);
        int fd = ::accept4(m_listenSock, reinterpret_cast<sockaddr*>(&addr), &len,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            if (err == EAGAIN || err == EWOULDBLOCK)
                return;
            if (err == EINTR || err == ECONNABORTED || err == EPROTO)
                continue;
            TROV_LOG_ERROR("%s:%d", "accept error", err);
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM)
                PauseAccepting();  // the socket stays readable: do not spin on it
            return;
        }
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof(text));
        PeerInfo peer;
        peer.strIP = text;
        peer.nPort = ntohs(addr.sin_port);
        if (m_pfnAcceptFilter && !m_pfnAcceptFilter(peer.strIP)) {
            TROV_LOG_ERROR("%s %s", "connection refused by the accept filter:", text);
            ::close(fd);
            continue;
        }
        Admit(fd, peer);
    }
}

void CSocketServer::PauseAccepting() {
    epoll_event none{0, {.u64 = kListenId}};
    ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, m_listenSock, &none);
    m_acceptPausedUntil = NowMs() + std::max<int64_t>(1, TrovUtil::Timings().acceptPauseMs);
}

// Frees a place for a new connection from ip: over the per-address bound the oldest
// connection of ip that has not begun a command goes; over the total bound, the oldest such
// connection of the address holding the most. False when nothing may go.
bool CSocketServer::MakeRoomFor(const std::string& ip) {
    const size_t perPeer = static_cast<size_t>(
        std::max<int64_t>(1, TrovUtil::Timings().serverMaxConnectionsPerPeer));
    PeerGroup* victim = nullptr;
    auto own = m_peers.find(ip);
    if (own != m_peers.end() && own->second.count >= perPeer) {
        victim = &own->second;
    } else if (m_conns.size() >= m_nMaxConnections) {
        for (auto& [addr, group] : m_peers)
            if (!group.waiting.empty() && (victim == nullptr || group.count > victim->count))
                victim = &group;
    } else {
        return true;
    }
    if (victim == nullptr || victim->waiting.empty())
        return false;
    auto it = m_conns.find(victim->waiting.begin()->second);
    if (it == m_conns.end())
        return false;
    CloseConnection(it->second.get(), true);
    return true;
}

void CSocketServer::Admit(int fd, const PeerInfo& peer) {
    if (!MakeRoomFor(peer.strIP)) {
        const uint64_t dropped = ++m_nDropped;
        if (dropped == 1 || dropped % 1000 == 0)
            TROV_LOG_INFO("%s %s (%llu)", "connection limit: refused a connection of",
                          peer.strIP.c_str(), static_cast<unsigned long long>(dropped));
        ::close(fd);
        return;
    }
    auto conn = std::make_unique<Connection>();
    Connection* c = conn.get();
    c->id = m_nNextConnId++;
    c->connecter.Attach(fd, peer.strIP);
    c->peer = peer;
    c->createHandler = m_pfnCreateHandler;
    m_conns.emplace(c->id, std::move(conn));
    ++m_peers[peer.strIP].count;
    m_nConnections = m_conns.size();
    m_nPeakSinceTrim = std::max(m_nPeakSinceTrim, m_conns.size());
    StartRead(c);
}

bool CSocketServer::Watch(Connection* c, uint32_t events) {
    epoll_event ev{events, {.u64 = c->id}};
    if (::epoll_ctl(m_epoll, c->watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD,
                    c->connecter.GetSocket(), &ev) != 0) {
        TROV_LOG_ERROR("%s:%d", "epoll error:", errno);
        return false;
    }
    c->watched = true;
    return true;
}

void CSocketServer::SetDeadline(Connection* c, int64_t deadlineMs) {
    ClearDeadline(c);
    c->deadlineMs = deadlineMs;
    m_deadlines.emplace(deadlineMs, c->id);
}

void CSocketServer::ClearDeadline(Connection* c) {
    m_deadlines.erase({c->deadlineMs, c->id});
}

// The connection now waits for the peer's next packet (a fresh receive limit).
void CSocketServer::StartRead(Connection* c) {
    const bool wasReading = c->watched && c->state == Connection::kReading;
    c->state = Connection::kReading;
    c->got = 0;
    c->size = 0;
    c->body.reset();
    c->reply = CHandler::Reply{};
    c->sent = 0;
    c->waitSinceMs = NowMs();
    SetDeadline(c, c->waitSinceMs + TrovUtil::Timings().socketRecvLimitMs);
    if (!c->handler)
        m_peers[c->peer.strIP].waiting.emplace(c->waitSinceMs, c->id);
    if (!wasReading && !Watch(c, EPOLLIN))
        CloseConnection(c);
}

void CSocketServer::OnReadable(Connection* c) {
    const int fd = c->connecter.GetSocket();
    ssize_t n = 0;
    if (c->got < TrovCore::PACKET_HEADER_SIZE)
        n = ::recv(fd, c->header + c->got, TrovCore::PACKET_HEADER_SIZE - c->got, 0);
    else
        n = ::recv(fd, c->body.get() + c->got, c->size - c->got, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (n <= 0) {
        const int err = n == 0 ? 0 : errno;
        if (n == 0 && c->got == 0)
            TROV_LOG_DEBUG("%s %s", "connection ended by", c->peer.strIP.c_str());
        else
            TROV_LOG_INFO("%s%d (%s %d)", "ReadOnePacket:",
                          n == 0 || IsLostError(err) ? SOCKERR_LOST : SOCKERR_FAILED,
                          "socket recv error", err);
        CloseConnection(c);
        return;
    }
    const uint32_t before = c->got;
    c->got += static_cast<uint32_t>(n);
    if (before < TrovCore::PACKET_HEADER_SIZE) {
        // The header is judged as its bytes come: a wrong magic ends the connection before
        // anything more is waited for, an oversized length before any buffer is made.
        const bool badMagic = (c->got >= 1 && c->header[0] != TrovCore::TROV_FLAG1) ||
                              (c->got >= 2 && c->header[1] != TrovCore::TROV_FLAG2);
        if (badMagic) {
            TROV_LOG_INFO("%s %s", "packet without the magic from", c->peer.strIP.c_str());
            CloseConnection(c);
            return;
        }
        if (c->got < TrovCore::PACKET_HEADER_SIZE)
            return;
        TrovCore::Packet header;
        TrovCore::ReadPacketHeader(c->header, TrovCore::PACKET_HEADER_SIZE, header);
        if (header.len > TrovCore::MAX_CHUNK) {
            TROV_LOG_INFO("%s: %u from %s", "packet length over the limit", header.len,
                          c->peer.strIP.c_str());
            CloseConnection(c);
            return;
        }
        c->size = TrovCore::PACKET_HEADER_SIZE + header.len;
        if (header.len != 0) {
            c->body.reset(new (std::nothrow) uint8_t[c->size]);
            if (!c->body) {
                TROV_LOG_ERROR("%s", "no memory for a packet");
                CloseConnection(c);
                return;
            }
            std::copy(c->header, c->header + TrovCore::PACKET_HEADER_SIZE, c->body.get());
            // The data is a receive of its own, with its own limit.
            SetDeadline(c, NowMs() + TrovUtil::Timings().socketRecvLimitMs);
        }
    }
    if (c->got == c->size)
        Dispatch(c);
}

void CSocketServer::OnWritable(Connection* c) {
    if (!SendSome(c)) {
        CloseConnection(c);
        return;
    }
    if (c->sent == TrovCore::PACKET_HEADER_SIZE + c->reply.len)
        StartRead(c);
}

// Hands a connection with a complete packet to a worker (a new one when none is free and
// the pool may grow; otherwise it queues for the next free one).
void CSocketServer::Dispatch(Connection* c) {
    if (!c->active) {
        c->active = true;
        ++m_nActive;
    }
    HandToWorker(c);
}

void CSocketServer::HandToWorker(Connection* c) {
    ClearDeadline(c);
    m_peers[c->peer.strIP].waiting.erase({c->waitSinceMs, c->id});
    if (c->watched)
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, c->connecter.GetSocket(), nullptr);
    c->watched = false;
    c->state = Connection::kQueued;
    std::lock_guard<std::mutex> lock(m_tableLock);
    m_ready.push_back(c);
    if (m_ready.size() > m_nIdleWorkers && m_table.size() < m_nMaxWorkers) {
        auto slot = std::make_unique<ConnectionSlot>();
        ConnectionSlot* raw = slot.get();
        raw->id = m_nNextSlotId++;
        try {
            raw->worker = std::thread([this, raw] { WorkerProc(raw); });
            ++m_nThreadsCreated;
            ++m_nIdleWorkers;
            m_table.emplace(raw->id, std::move(slot));
        } catch (const std::system_error&) {
            TROV_LOG_ERROR("%s", "CreateThread error: the packet waits for a free worker");
            if (m_table.empty()) {  // nobody will take it: the connection ends
                m_ready.pop_back();
                m_returned.emplace_back(c, false);
                Wake();
            }
        }
    }
    m_workAvailable.notify_one();
}

void CSocketServer::CloseConnection(Connection* c, bool dropped) {
    if (c->handler && !c->closing && !m_bStop.load()) {
        // A handler may take a moment to wind down (threads of its own): a worker ends it,
        // then the connection comes back here to be closed.
        c->closing = true;
        HandToWorker(c);
        return;
    }
    if (dropped) {
        const uint64_t n = ++m_nDropped;
        TROV_LOG_DEBUG("%s %s", "connection limit: dropped a waiting connection of",
                       c->peer.strIP.c_str());
        if (n == 1 || n % 1000 == 0)
            TROV_LOG_INFO("%s %s (%llu)", "connection limit: dropping waiting connections of",
                          c->peer.strIP.c_str(), static_cast<unsigned long long>(n));
    }
    ClearDeadline(c);
    auto group = m_peers.find(c->peer.strIP);
    if (group != m_peers.end()) {
        group->second.waiting.erase({c->waitSinceMs, c->id});
        if (--group->second.count == 0)
            m_peers.erase(group);
    }
    if (c->active)
        --m_nActive;
    c->connecter.Close();  // also leaves the epoll set
    m_conns.erase(c->id);  // the handler goes with it
    m_nConnections = m_conns.size();
    if (m_acceptPausedUntil >= 0) {  // a descriptor came free: accept again
        m_acceptPausedUntil = NowMs();
    }
}

void CSocketServer::TakeReturned() {
    std::vector<Returned> back;
    {
        std::lock_guard<std::mutex> lock(m_tableLock);
        back.swap(m_returned);
    }
    for (auto [c, keep] : back) {
        if (!keep || m_bStop.load() || c->stop.load()) {
            CloseConnection(c);
        } else if (c->sent < TrovCore::PACKET_HEADER_SIZE + c->reply.len) {
            c->state = Connection::kWriting;
            c->waitSinceMs = NowMs();
            SetDeadline(c, c->waitSinceMs + TrovUtil::Timings().socketSendLimitMs);
            if (!Watch(c, EPOLLOUT))
                CloseConnection(c);
        } else {
            StartRead(c);
        }
    }
}

void CSocketServer::ExpireDeadlines() {
    const int64_t now = NowMs();
    while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
        auto it = m_conns.find(m_deadlines.begin()->second);
        if (it == m_conns.end()) {
            m_deadlines.erase(m_deadlines.begin());
            continue;
        }
        Connection* c = it->second.get();
        if (c->state == Connection::kWriting)
            TROV_LOG_INFO("%s%d", "WriteOnePacket:", SOCKERR_TIMEOUT);
        else if (c->got == 0 && !c->handler)
            TROV_LOG_DEBUG("%s %s", "idle connection closed:", c->peer.strIP.c_str());
        else
            TROV_LOG_INFO("%s%d", "ReadOnePacket:", SOCKERR_TIMEOUT);
        CloseConnection(c);
    }
}

// After a flood has gone, give the freed buffers back to the system.
void CSocketServer::MaybeTrimMemory() {
    if (m_nPeakSinceTrim < kTrimPeak || m_conns.size() > m_nPeakSinceTrim / 8)
        return;
    m_nPeakSinceTrim = m_conns.size();
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

// Closes the connections the reactor holds (all: also those a worker gave back or never
// began; the caller makes sure no worker holds one).
void CSocketServer::ReleaseConnections(bool all) {
    std::vector<Connection*> queued;
    {
        std::lock_guard<std::mutex> lock(m_tableLock);
        queued.assign(m_ready.begin(), m_ready.end());
        m_ready.clear();
        for (auto& [c, keep] : m_returned)
            queued.push_back(c);
        m_returned.clear();
    }
    for (Connection* c : queued)
        c->state = Connection::kReading;  // no worker has it
    std::vector<Connection*> closing;
    for (auto& [id, c] : m_conns)
        if (all || c->state != Connection::kQueued)  // kQueued now: a worker serves it
            closing.push_back(c.get());
    for (Connection* c : closing) {
        c->closing = true;  // at once, here: no worker will take it any more
        CloseConnection(c);
    }
}

// ---- Workers --------------------------------------------------------------------------

void CSocketServer::WorkerProc(ConnectionSlot* slot) {
    std::unique_lock<std::mutex> lock(m_tableLock);
    for (;;) {
        const auto limit = std::chrono::milliseconds(TrovUtil::Timings().workerIdleLimitMs);
        if (!m_workAvailable.wait_for(lock, limit, [this] {
                return !m_ready.empty() || m_bStop.load() != 0;
            }))
            break;  // idle past the limit
        if (m_bStop.load() != 0)
            break;
        Connection* c = m_ready.front();
        m_ready.pop_front();
        --m_nIdleWorkers;
        slot->current = c;
        lock.unlock();
        const bool keep = ServeOnWorker(c);
        lock.lock();
        slot->current = nullptr;
        ++m_nIdleWorkers;
        m_returned.emplace_back(c, keep);
        Wake();
    }
    --m_nIdleWorkers;
    TROV_LOG_DEBUG("%s", "ConnectHandleProc Exit:");
    auto it = m_table.find(slot->id);
    if (it != m_table.end()) {
        // Queued for joining in the same section, so whoever waits for an empty table also
        // waits for this thread to end.
        m_finished.push_back(std::move(it->second->worker));
        m_table.erase(it);
    }
    m_tableChanged.notify_all();
    Wake();  // the reactor joins the thread
}

bool CSocketServer::ServeOnWorker(Connection* c) {
    bool keep = !c->closing && !m_bStop.load() && !c->stop.load();
    if (keep) {
        c->reply = CHandler::Reply{};
        c->sent = 0;
        keep = ServePacket(*c, c->PacketBytes(), c->size) == Next::kReply;
        // Stopped while serving: the reply is not sent, as any send would be cancelled.
        keep = keep && !m_bStop.load() && !c->stop.load() && SendSome(c);
    }
    if (!keep)
        c->handler.reset();  // here, not on the reactor: it may take a moment
    return keep;
}

bool CSocketServer::SendSome(Connection* c) {
    const uint32_t total = TrovCore::PACKET_HEADER_SIZE + c->reply.len;
    if (c->reply.len != 0 && c->reply.data == nullptr) {
        TROV_LOG_ERROR("%s", "packet without its data");
        return false;
    }
    while (c->sent < total) {
        iovec iov[2];
        int count = 0;
        if (c->sent < TrovCore::PACKET_HEADER_SIZE) {
            iov[count++] = {c->reply.header + c->sent, TrovCore::PACKET_HEADER_SIZE - c->sent};
            if (c->reply.len != 0)
                iov[count++] = {const_cast<uint8_t*>(c->reply.data), c->reply.len};
        } else {
            const uint32_t off = c->sent - TrovCore::PACKET_HEADER_SIZE;
            iov[count++] = {const_cast<uint8_t*>(c->reply.data) + off, c->reply.len - off};
        }
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = static_cast<size_t>(count);
        ssize_t n = ::sendmsg(c->connecter.GetSocket(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c->sent += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;  // the reactor sends the rest when the socket takes it
        if (n < 0 && errno == EINTR)
            continue;
        const int err = n < 0 ? errno : 0;
        TROV_LOG_INFO("%s%d (%s %d)", "WriteOnePacket:",
                      IsLostError(err) ? SOCKERR_LOST : SOCKERR_FAILED, "socket send error", err);
        return false;
    }
    return true;
}

CSocketServer::Next CSocketServer::ServePacket(Connection& conn, const uint8_t* packet,
                                               uint32_t size) {
    (void)conn;
    (void)packet;
    (void)size;
    return Next::kClose;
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

size_t CSocketServer::WorkerCount() {
    std::lock_guard<std::mutex> lock(m_tableLock);
    return m_table.size();
}

// ---- Stop -----------------------------------------------------------------------------

void CSocketServer::Stop(uint32_t limitMs) {
    if (!m_hListenThread.joinable())
        return;
    const int64_t start = NowMs();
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
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<int64_t>(limitMs) -
                                                   (NowMs() - start));
        m_tableChanged.wait_until(lock, end, [this] { return m_table.empty(); });
        if (!m_table.empty()) {
            // Past the limit: cut the remaining connections; their workers leave on their own
            // once their handler returns (the destructor waits for them).
            TROV_LOG_ERROR("%s:%d", "Stop: workers still running",
                           static_cast<int>(m_table.size()));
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
    m_bListening = 0;
    m_bStop = 0;
}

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
    if (!m_hListenThread.joinable())
        ReleaseConnections(true);
}

}  // namespace Socket
