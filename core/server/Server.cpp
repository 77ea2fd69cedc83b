// The peer server's protocol step, start and finish, and the file-lock monitor.
#include "core/server/Server.h"

#include <chrono>
#include <system_error>

#include "core/access/PeerAddresses.h"
#include "core/protocol/Packet.h"
#include "core/server/AcceptFilter.h"
#include "core/server/FileLockTable.h"
#include "core/server/HandlerTable.h"
#include "core/server/LocalPeer.h"
#include "util/config/Timing.h"
#include "util/context/ThreadContext.h"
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
            m_hMonitorThread = TrovUtil::StartThread([this] { FileLockMonitorThread(); });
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
    // Sleeps until the next scan; Finish wakes it through the condition variable, so it
    // needs no periodic look at its stop flag (an idle member stays asleep).
    std::unique_lock<std::mutex> lock(m_monitorLock);
    while (!m_bMonitorStop) {
        const TrovUtil::Timing& t = TrovUtil::Timings();
        if (m_monitorWake.wait_for(lock, std::chrono::milliseconds(t.lockMonitorPeriodMs),
                                   [this] { return m_bMonitorStop; }))
            break;
        lock.unlock();
        CFileLockTable& table = CFileLockTable::Instance();
        if (table.Size() != 0)
            table.ScanIdle(t.lockIdleLimitMs);
        lock.lock();
    }
    lock.unlock();
    CFileLockTable::Instance().ReleaseAll();
}

CServer::Next CServer::ServePacket(Connection& conn, const uint8_t* packet, uint32_t size) {
    if (!conn.peerChecked) {
        conn.peer.bLocal =
            IsLoopbackServer() && IsLocalPeer(conn.connecter.GetSocket(), m_szIP);
        conn.peerChecked = true;
    }
    if (!conn.handler) {
        CHandler* h = conn.createHandler ? conn.createHandler(packet, size, conn.peer) : nullptr;
        if (h == nullptr) {
            TROV_LOG_INFO("%s", "lpCreateHandler:");
            return Next::kClose;
        }
        conn.handler.reset(h);
        conn.handler->SetStopFlag(&conn.stop);
    }
    // No reply: the command is over, and the connection with it.
    return conn.handler->HandlePacket(packet, size, conn.reply) ? Next::kReply : Next::kClose;
}

}  // namespace TrovCore
