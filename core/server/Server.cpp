// The peer server's protocol loop, start and finish, and the file-lock monitor.
#include "core/server/Server.h"

#include <chrono>
#include <memory>
#include <new>
#include <system_error>

#include "core/access/PeerAddresses.h"
#include "core/protocol/Packet.h"
#include "core/server/AcceptFilter.h"
#include "core/server/FileLockTable.h"
#include "core/server/HandlerTable.h"
#include "core/server/LocalPeer.h"
#include "core/socket/PacketStream.h"
#include "util/config/Timing.h"
#include "util/log/Logger.h"

namespace TrovCore {

CServer::~CServer() {
    Finish(static_cast<uint32_t>(TrovUtil::Timings().serverStopLimitMs));
    WaitAllWorkers();  // before this object's parts go: workers run its loop
}

bool CServer::IsLoopbackServer() const {
    return !m_szIP.empty() && m_szIP == GetLoopbackServerAddress();
}

bool CServer::Initialize(const std::string& ip, uint32_t port, AcceptFilter filter,
                         CreateHandlerFn factory) {
    if (ip.empty())
        return false;
    if (!m_hMonitorThread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_monitorLock);
            m_bMonitorStop = false;
        }
        try {
            m_hMonitorThread = std::thread([this] { FileLockMonitorThread(); });
        } catch (const std::system_error&) {
            TROV_LOG_ERROR("%s", "CreateThread error: file-lock monitor");
            return false;
        }
    }
    if (!Socket::CSocketConnecter::Startup())
        return false;
    if (!filter) {
        const bool loopback = ip == GetLoopbackServerAddress();
        filter = CAcceptFilter::ForServer(ip, loopback);
    }
    if (!factory)
        factory = [](const uint8_t* p, uint32_t n, const Socket::PeerInfo& peer) {
            return static_cast<CHandler*>(CreateHandler(p, n, peer));
        };
    return Start(ip, port, std::move(filter), std::move(factory));
}

void CServer::Finish(uint32_t limitMs) {
    Stop(limitMs);
    if (m_hMonitorThread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_monitorLock);
            m_bMonitorStop = true;
        }
        m_monitorWake.notify_all();
        m_hMonitorThread.join();  // it wakes at once and only releases the table
    }
}

void CServer::FileLockMonitorThread() {
    auto lastCheck = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(m_monitorLock);
    while (!m_bMonitorStop) {
        const TrovUtil::Timing& t = TrovUtil::Timings();
        m_monitorWake.wait_for(lock, std::chrono::milliseconds(t.lockMonitorSleepMs));
        if (m_bMonitorStop)
            break;
        auto now = std::chrono::steady_clock::now();
        if (now - lastCheck > std::chrono::milliseconds(t.lockMonitorPeriodMs)) {
            lock.unlock();
            CFileLockTable& table = CFileLockTable::Instance();
            if (table.Size() != 0)
                table.ScanIdle(t.lockIdleLimitMs);
            lock.lock();
            lastCheck = now;
        }
    }
    lock.unlock();
    CFileLockTable::Instance().ReleaseAll();
}

bool CServer::ReadOnePacket(Socket::CSocketConnecter& conn, uint8_t* buffer, uint32_t& size,
                            const Socket::CancelFlag* cancel) {
    return Socket::ReadOnePacket(conn, buffer, size, cancel);
}

bool CServer::WriteOnePacket(Socket::CSocketConnecter& conn, const uint8_t header[8],
                             const uint8_t* data, uint32_t len, const Socket::CancelFlag* cancel) {
    return Socket::WriteOnePacket(conn, header, data, len, cancel);
}

bool CServer::ServeConnection(ConnectionSlot* slot, uint8_t* buffer, int64_t& lastReplyMs) {
    slot->peer.bLocal = IsLoopbackServer() && IsLocalPeer(slot->connecter.GetSocket(), m_szIP);
    while (slot->busy.load() != 0) {
        uint32_t size = 0;
        slot->waitingSinceMs = NowMs();
        bool ok = ReadOnePacket(slot->connecter, buffer, size, &slot->stop);
        slot->waitingSinceMs = -1;
        if (!ok) {
            int32_t err = slot->connecter.GetError();
            TROV_LOG_INFO("%s%d", "ReadOnePacket:", err);
            if (err == Socket::SOCKERR_LOST || err == Socket::SOCKERR_TIMEOUT)
                return false;
            ResetSlot(slot);
            return true;
        }
        if (!slot->handler) {
            CHandler* h =
                slot->createHandler ? slot->createHandler(buffer, size, slot->peer) : nullptr;
            if (h == nullptr) {
                TROV_LOG_INFO("%s", "lpCreateHandler:");
                return false;
            }
            slot->handler.reset(h);
            slot->handler->SetStopFlag(&slot->stop);
        }
        CHandler::Reply reply;
        if (!slot->handler->HandlePacket(buffer, size, reply)) {
            ResetSlot(slot);  // the command is over, and the connection with it
            return true;
        }
        if (WriteOnePacket(slot->connecter, reply.header, reply.data, reply.len, &slot->stop)) {
            lastReplyMs = NowMs();
            continue;
        }
        int32_t err = slot->connecter.GetError();
        TROV_LOG_INFO("%s%d", "WriteOnePacket:", err);
        if (err == Socket::SOCKERR_LOST || err == Socket::SOCKERR_TIMEOUT)
            return false;
        ResetSlot(slot);
        return true;
    }
    return true;
}

int CServer::ConnectHandleProc(ConnectionSlot* slot) {
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[MAX_PACKET_SIZE]);
    int64_t lastReplyMs = NowMs();
    bool stay = buffer != nullptr;
    while (stay) {
        if (Stopping(slot))
            break;
        if (!ServeConnection(slot, buffer.get(), lastReplyMs))
            break;
        if (Stopping(slot))
            break;
        stay = WaitForConnection(slot, lastReplyMs);
    }
    TROV_LOG_INFO("%s", "ConnectHandleProc Exit:");
    LeaveSlot(slot);
    return 0;
}

}  // namespace TrovCore
