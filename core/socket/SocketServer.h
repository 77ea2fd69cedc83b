// Socket::CSocketServer: the listening half of the peer protocol. The listen thread is a
// reactor (epoll): it accepts connections (through an optional accept filter) and holds each
// one while the peer sends its next packet, judging the header the moment it is complete (a
// wrong magic or an oversized length ends the connection at once) and allocating the body only
// when one is announced. Only a connection with a whole packet goes to a worker of a bounded,
// reusable pool; the worker serves that packet through the connection's handler (derived
// server: ServePacket), starts the reply, and gives the connection back. A reply the socket
// cannot take at once is finished by the reactor. So no thread waits for a silent or
// trickling peer, and a waiting connection costs no CPU.
//
// Bounds: at most Timings().serverMaxConnections connections held, at most
// serverMaxConnectionsPerPeer from one address; a new connection over a bound takes the place
// of the oldest connection of the same address (or, over the total, of the address with the
// most connections) that has not begun a command. At most MaxWorkers() workers; an idle
// worker ends after workerIdleLimitMs. Threads are never killed: Stop sets the stop flags,
// shuts the sockets down and returns within its limit; a worker still inside a handler leaves
// on its own, and the destructor waits for it.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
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

    // One accepted connection. The reactor owns it; a worker has it only while it serves one
    // packet (state kQueued: handed to the workers), and touches nothing else of it meanwhile.
    struct Connection {
        enum State { kReading, kQueued, kWriting };
        uint64_t id = 0;
        CSocketConnecter connecter;  // peer address and the accepted socket
        PeerInfo peer;
        std::unique_ptr<CHandler> handler;  // the command under way; null before it
        CreateHandlerFn createHandler;
        CancelFlag stop{0};  // set by Stop; never cleared
        bool peerChecked = false;  // the derived server's per-connection checks ran
        State state = kQueued;
        bool watched = false;       // in the reactor's epoll set
        bool closing = false;       // sent to a worker only to wind its handler down
        bool active = false;        // a command began on it (HasActiveConnection)
        bool resumeRead = false;    // a worker gave it back with a packet partly received
        int64_t waitSinceMs = 0;    // when the current wait (packet or reply) began
        int64_t deadlineMs = 0;     // when that wait fails
        // The packet being received: header, then (only when one is announced) the body,
        // kept together in `body` so the handler sees one contiguous packet.
        uint8_t header[8] = {};
        uint32_t got = 0;
        uint32_t size = 0;  // header + announced data length, once the header is complete
        std::unique_ptr<uint8_t[]> body;
        // The reply being sent.
        CHandler::Reply reply;
        uint32_t sent = 0;

        const uint8_t* PacketBytes() const { return body ? body.get() : header; }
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
    // True while a command is being served (from its first packet until its connection ends).
    bool HasActiveConnection() const { return m_nActive.load() != 0; }

    void SetMaxWorkers(size_t n) { m_nMaxWorkers = n == 0 ? 1 : n; }
    size_t MaxWorkers() const { return m_nMaxWorkers; }
    // Diagnostics (tests, benchmarks): workers alive, worker threads ever created,
    // connections held, connections dropped to keep the bounds.
    size_t WorkerCount();
    uint64_t ThreadsCreated() const { return m_nThreadsCreated.load(); }
    size_t ConnectionCount() const { return m_nConnections.load(); }
    uint64_t DroppedCount() const { return m_nDropped.load(); }
    const std::string& GetIP() const { return m_szIP; }
    // The port actually bound (useful when Start was given port 0).
    uint32_t GetBoundPort() const { return m_nBoundPort.load(); }

protected:
    // What to do after a packet was served.
    enum class Next { kReply, kClose };

    virtual int ListenThreadProc();
    // Serves one complete packet of the connection on a worker thread and fills conn.reply
    // (kReply) or ends the connection (kClose). The base serves nothing.
    virtual Next ServePacket(Connection& conn, const uint8_t* packet, uint32_t size);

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
    // One worker thread and the connection it serves (null while idle).
    struct ConnectionSlot {
        uint64_t id = 0;
        std::thread worker;
        Connection* current = nullptr;
    };
    struct PeerGroup {
        size_t count = 0;
        std::set<std::pair<int64_t, uint64_t>> waiting;  // no command yet: (since, id)
    };
    using Returned = std::pair<Connection*, bool>;  // connection, keep it

    bool CreateListenSocket();
    void RunReactor();
    void AcceptReady();
    bool MakeRoomFor(const std::string& ip);
    void Admit(int fd, const PeerInfo& peer);
    void OnReadable(Connection* c);
    // One receive into the packet under way, its header judged as its bytes come.
    enum class Received { kAgain, kProgress, kBodyAnnounced, kComplete, kClosed };
    Received ReceiveSome(Connection* c);
    // On a worker: waits up to limitMs for the rest of the connection's next packet.
    Received ReceiveOnWorker(Connection* c, int64_t limitMs);
    void OnWritable(Connection* c);
    void StartRead(Connection* c);
    void Dispatch(Connection* c);
    void HandToWorker(Connection* c);
    void SetDeadline(Connection* c, int64_t deadlineMs);
    void ClearDeadline(Connection* c);
    bool Watch(Connection* c, uint32_t events);
    void CloseConnection(Connection* c, bool dropped = false);
    void TakeReturned();
    void ExpireDeadlines();
    void PauseAccepting();
    void MaybeTrimMemory();
    void ReleaseConnections(bool all);
    void Wake();

    void WorkerProc(ConnectionSlot* slot);
    bool ServeOnWorker(Connection* c);
    // Sends what the socket takes of the reply now; false on a broken connection.
    bool SendSome(Connection* c);
    void JoinFinished();

    // Reactor state: touched by the listen thread only (by Stop once it has ended).
    int m_epoll = -1;
    int m_wakeFd = -1;
    std::map<uint64_t, std::unique_ptr<Connection>> m_conns;
    std::map<std::string, PeerGroup> m_peers;
    std::set<std::pair<int64_t, uint64_t>> m_deadlines;  // (deadline, id) of waits
    uint64_t m_nNextConnId = 16;  // below: the listening socket and the wake-up descriptor
    int64_t m_acceptPausedUntil = -1;
    size_t m_nPeakSinceTrim = 0;
    size_t m_nMaxConnections = 0;

    // Shared with the workers, under m_tableLock.
    std::mutex m_tableLock;
    std::condition_variable m_tableChanged;  // a worker left
    std::condition_variable m_workAvailable;
    std::map<uint64_t, std::unique_ptr<ConnectionSlot>> m_table;
    std::deque<Connection*> m_ready;
    std::vector<Returned> m_returned;
    std::vector<std::thread> m_finished;  // threads of workers that left, to be joined
    size_t m_nIdleWorkers = 0;
    uint64_t m_nNextSlotId = 1;
    size_t m_nMaxWorkers = 64;

    std::mutex m_startLock;
    std::condition_variable m_startChanged;

    std::atomic<uint64_t> m_nThreadsCreated{0};
    std::atomic<uint32_t> m_nBoundPort{0};
    std::atomic<size_t> m_nActive{0};
    std::atomic<size_t> m_nConnections{0};
    std::atomic<uint64_t> m_nDropped{0};
};

}  // namespace Socket
