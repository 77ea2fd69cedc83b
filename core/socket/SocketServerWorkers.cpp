// The peer server's workers: a bounded pool of threads, each serving one complete packet
// of a connection at a time through the connection's handler, then giving the connection
// back to the reactor. Idle workers end after their limit.
#include "core/socket/SocketServer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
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
#include "util/log/Logger.h"

namespace Socket {

using namespace Internal;

// ---- Workers --------------------------------------------------------------------------

void CSocketServer::WorkerProc(ConnectionSlot* slot) {
    std::unique_lock<std::mutex> lock(m_tableLock);
    for (;;) {
        const auto limit = std::chrono::milliseconds(TrovUtil::Timings().workerIdleLimitMs);
        if (!m_workAvailable.wait_for(lock, limit,
                                      [this] { return !m_ready.empty() || m_bStop.load() != 0; }))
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

// Serves the connection's packet, and then, while its command goes on and the peer's next
// packet follows promptly (a block transfer's parts do), that packet too, without a trip
// through the reactor: a lockstep exchange then costs no thread hand-over per part. A peer
// that is slow to send gives the connection back to the reactor (with what it has sent of
// the packet so far), so a worker never waits long for anybody.
bool CSocketServer::ServeOnWorker(Connection* c) {
    bool keep = !c->closing && !m_bStop.load() && !c->stop.load();
    const int64_t followMs = TrovUtil::Timings().workerFollowUpMs;
    while (keep) {
        c->reply = CHandler::Reply{};
        c->sent = 0;
        keep = ServePacket(*c, c->PacketBytes(), c->size) == Next::kReply;
        // Stopped while serving: the reply is not sent, as any send would be cancelled.
        keep = keep && !m_bStop.load() && !c->stop.load() && SendSome(c);
        const bool sentAll = c->sent == TrovCore::PACKET_HEADER_SIZE + c->reply.len;
        if (!keep || !sentAll || !c->handler || followMs <= 0)
            break;
        c->got = 0;
        c->size = 0;
        c->body.reset();
        const Received r = ReceiveOnWorker(c, followMs);
        if (r == Received::kClosed) {
            keep = false;
        } else if (r != Received::kComplete) {
            // The last reply stays marked as sent; the reactor takes over the wait.
            c->resumeRead = c->got != 0;
            break;
        }
    }
    if (!keep)
        c->handler.reset();  // here, not on the reactor: it may take a moment
    return keep;
}

CSocketServer::Received CSocketServer::ReceiveOnWorker(Connection* c, int64_t limitMs) {
    const int64_t deadline = NowMs() + limitMs;
    for (;;) {
        const Received r = ReceiveSome(c);
        if (r == Received::kClosed || r == Received::kComplete)
            return r;
        if (r != Received::kAgain)
            continue;  // more may be there already
        const int64_t left = deadline - NowMs();
        if (left <= 0 || m_bStop.load() || c->stop.load())
            return Received::kProgress;
        pollfd p[2] = {{c->connecter.GetSocket(), POLLIN, 0}, {c->stop.WaitFd(), POLLIN, 0}};
        const int n = ::poll(p, p[1].fd >= 0 ? 2 : 1, static_cast<int>(left));
        if (n < 0 && errno != EINTR)
            return Received::kClosed;
    }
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
        TROV_LOG_INFO("%s%d (%s %d)",
                      "WriteOnePacket:", IsLostError(err) ? SOCKERR_LOST : SOCKERR_FAILED,
                      "socket send error", err);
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

}  // namespace Socket
