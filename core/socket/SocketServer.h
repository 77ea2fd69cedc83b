// Socket::CSocketServer: the listening half of the peer protocol. A listen thread accepts
// connections (through an optional accept filter) and hands each to a worker thread from a
// bounded, reusable pool; one worker serves one connection at a time through a per-command
// handler. A derived server supplies the protocol loop in ConnectHandleProc.
//
// Bounds: at most MaxWorkers() workers. When all are busy, the connection that has waited
// longest for its peer's next packet (longer than Timings().workerStaleMs) is dropped to make
// room, so idle or trickling connections cannot keep a working client out. Threads are never
// killed: Stop sets the stop flags, shuts the sockets down and returns within its limit; a
// worker still inside a handler leaves on its own, and the destructor waits for it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/socket/SocketConnecter.h"

namespace Socket {

// Who is on the other end of an accepted connection.
struct PeerInfo {
    std::string strIP;  // dotted IPv4 text
    uint16_t nPort = 0;
    bool bLocal = false;  // this PC's own program (decided by the derived server)
};

class CSocketServer {
public:
    // A per-command protocol handler. HandlePacket gets one received packet and fills the
    // reply (header and a data pointer that stays valid until the next call or the handler's
    // destruction); it returns false when nothing is to be sent.
    class CHandler {
    public:
        struct Reply {
            uint8_t header[8] = {};
            const uint8_t* data = nullptr;
            uint32_t len = 0;
        };
        virtual ~CHandler() = default;
        virtual bool HandlePacket(const uint8_t* packet, uint32_t size, Reply& reply) {
            (void)packet;
            (void)size;
            (void)reply;
            return false;
        }
        // The connection's stop flag: set when the server stops. Long work polls it.
        void SetStopFlag(const CancelFlag* stop) { m_pStop = stop; }
        bool StopRequested() const { return m_pStop != nullptr && m_pStop->load() != 0; }

    protected:
        const CancelFlag* m_pStop = nullptr;
    };

    using AcceptFilter = std::function<bool(const std::string& peerIp)>;
    using CreateHandlerFn =
        std::function<CHandler*(const uint8_t* packet, uint32_t size, const PeerInfo& peer)>;

    struct ConnectionSlot {
        CSocketServer* owner = nullptr;
        uint64_t id = 0;
        std::thread worker;
        CSocketConnecter connecter;  // peer address, accepted socket, last result
        std::unique_ptr<CHandler> handler;
        CreateHandlerFn createHandler;
        std::atomic<int32_t> busy{0};  // 1 while serving (or leaving), 0 while idle
        PeerInfo peer;
        CancelFlag stop{0};                       // set by Stop; never cleared
        std::atomic<int64_t> waitingSinceMs{-1};  // waiting for the peer since; -1: not
        std::condition_variable wake;
        bool leaving = false;
        bool evicted = false;
    };

    CSocketServer() = default;
    virtual ~CSocketServer();
    CSocketServer(const CSocketServer&) = delete;
    CSocketServer& operator=(const CSocketServer&) = delete;

    // Binds ip:port (SO_REUSEADDR), listens and starts the listen thread. True when listening.
    bool Start(const std::string& ip, uint32_t port, AcceptFilter filter,
               CreateHandlerFn createHandler);
    // Stops listening and serving; returns within about limitMs.
    void Stop(uint32_t limitMs);
    bool HasActiveConnection();

    void SetMaxWorkers(size_t n) { m_nMaxWorkers = n == 0 ? 1 : n; }
    size_t MaxWorkers() const { return m_nMaxWorkers; }
    // Diagnostics (tests): workers in the table, worker threads ever created.
    size_t WorkerCount();
    uint64_t ThreadsCreated() const { return m_nThreadsCreated.load(); }
    const std::string& GetIP() const { return m_szIP; }
    // The port actually bound (useful when Start was given port 0).
    uint32_t GetBoundPort() const { return m_nBoundPort.load(); }

protected:
    virtual int ListenThreadProc();
    // Body of a worker thread; must end with LeaveSlot(slot). The base serves nothing.
    virtual int ConnectHandleProc(ConnectionSlot* slot);

    // For derived servers' loops.
    bool Stopping(const ConnectionSlot* slot) const {
        return m_bStop.load() != 0 || slot->stop.load() != 0;
    }
    // Ends the current connection: closes its socket, deletes its handler; the slot is idle.
    void ResetSlot(ConnectionSlot* slot);
    // Waits (no polling) until a new connection is assigned (true) or the idle limit counted
    // from idleSinceMs passes or the server stops (false; the slot is then marked leaving).
    bool WaitForConnection(ConnectionSlot* slot, int64_t idleSinceMs);
    // Removes the slot from the table; the worker must not touch it afterwards.
    void LeaveSlot(ConnectionSlot* slot);
    // Blocks until every worker has left (used by destructors of derived servers).
    void WaitAllWorkers();

    static int64_t NowMs();

    CancelFlag m_bFailed{0};
    CancelFlag m_bListening{0};
    std::string m_szIP;
    uint32_t m_nPort = 0;
    int m_listenSock = -1;
    AcceptFilter m_pfnAcceptFilter;
    std::thread m_hListenThread;
    CreateHandlerFn m_pfnCreateHandler;
    CancelFlag m_bStop{0};

private:
    bool CreateListenSocket();
    bool AcceptOne(int& fd, PeerInfo& peer);
    // Hands the socket to a worker; false when the pool is full (the stalest waiting
    // connection, if any, is then dropped so that a slot frees up).
    bool Assign(int fd, const PeerInfo& peer);
    void JoinFinished();

    std::mutex m_tableLock;
    std::condition_variable m_tableChanged;
    std::map<uint64_t, std::unique_ptr<ConnectionSlot>> m_table;
    std::vector<std::thread> m_finished;  // threads of workers that left, to be joined
    uint64_t m_nNextSlotId = 1;
    size_t m_nMaxWorkers = 64;
    std::atomic<uint64_t> m_nThreadsCreated{0};
    std::atomic<uint32_t> m_nBoundPort{0};
};

}  // namespace Socket
