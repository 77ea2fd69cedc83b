// The peer server's reactor: one epoll thread that accepts connections, holds each of them
// until a whole packet has arrived (the header judged at once, the body buffered), keeps
// every connection's deadline, finishes replies a worker could not send at once, and keeps
// the bounds per server and per peer address.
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
constexpr int kAcceptBurst = 64;  // accepts per wake-up, so reads are not starved
constexpr int kEventBatch = 64;
constexpr size_t kTrimPeak = 64;  // a flood this large is followed by a malloc_trim
}  // namespace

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
    const size_t perPeer =
        static_cast<size_t>(std::max<int64_t>(1, TrovUtil::Timings().serverMaxConnectionsPerPeer));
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
    if (::epoll_ctl(m_epoll, c->watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c->connecter.GetSocket(),
                    &ev) != 0) {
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
    switch (ReceiveSome(c)) {
        case Received::kClosed:
            CloseConnection(c);
            return;
        case Received::kBodyAnnounced:
            // The data is a receive of its own, with its own limit.
            SetDeadline(c, NowMs() + TrovUtil::Timings().socketRecvLimitMs);
            return;
        case Received::kComplete:
            Dispatch(c);
            return;
        default:
            return;
    }
}

CSocketServer::Received CSocketServer::ReceiveSome(Connection* c) {
    const int fd = c->connecter.GetSocket();
    ssize_t n = 0;
    if (c->got < TrovCore::PACKET_HEADER_SIZE)
        n = ::recv(fd, c->header + c->got, TrovCore::PACKET_HEADER_SIZE - c->got, MSG_DONTWAIT);
    else
        n = ::recv(fd, c->body.get() + c->got, c->size - c->got, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return Received::kAgain;
    if (n <= 0) {
        const int err = n == 0 ? 0 : errno;
        if (n == 0 && c->got == 0)
            TROV_LOG_DEBUG("%s %s", "connection ended by", c->peer.strIP.c_str());
        else
            TROV_LOG_INFO("%s%d (%s %d)", "ReadOnePacket:",
                          n == 0 || IsLostError(err) ? SOCKERR_LOST : SOCKERR_FAILED,
                          "socket recv error", err);
        return Received::kClosed;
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
            return Received::kClosed;
        }
        if (c->got < TrovCore::PACKET_HEADER_SIZE)
            return Received::kProgress;
        TrovCore::Packet header;
        TrovCore::ReadPacketHeader(c->header, TrovCore::PACKET_HEADER_SIZE, header);
        if (header.len > TrovCore::MAX_CHUNK) {
            TROV_LOG_INFO("%s: %u from %s", "packet length over the limit", header.len,
                          c->peer.strIP.c_str());
            return Received::kClosed;
        }
        c->size = TrovCore::PACKET_HEADER_SIZE + header.len;
        if (header.len != 0) {
            c->body.reset(new (std::nothrow) uint8_t[c->size]);
            if (!c->body) {
                TROV_LOG_ERROR("%s", "no memory for a packet");
                return Received::kClosed;
            }
            std::copy(c->header, c->header + TrovCore::PACKET_HEADER_SIZE, c->body.get());
            return Received::kBodyAnnounced;
        }
    }
    return c->got == c->size ? Received::kComplete : Received::kProgress;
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
            raw->worker = TrovUtil::StartThread([this, raw] { WorkerProc(raw); });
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
        } else if (c->resumeRead) {
            // The rest of a packet a worker began to receive comes here, with a fresh limit.
            c->resumeRead = false;
            c->state = Connection::kReading;
            SetDeadline(c, NowMs() + TrovUtil::Timings().socketRecvLimitMs);
            if (!Watch(c, EPOLLIN))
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

}  // namespace Socket
