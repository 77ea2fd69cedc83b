// TrovCore::CServer: the peer server on one local address. It supplies the protocol step the
// socket layer's workers run for every complete packet (create the command's handler from the
// first packet, let the handler answer; the socket layer receives the packets and sends the
// replies) and the file-lock monitor thread, which closes lock-table entries nobody has used
// for a while.
//
// Unless told otherwise, Initialize installs the accept filter of its address and the handler
// table's factory. The server on the loopback-server address (PeerAddresses.h) treats a
// connection whose client socket belongs to this user (or root) as this PC's own program;
// every other connection is a remote peer.
//
// The server works for the member of the thread that calls Initialize: its listening thread,
// every worker and the monitor run with that thread's context (util/context/ThreadContext.h),
// so handlers see that member's drive, stores, lock table and addresses.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "core/socket/SocketServer.h"

namespace TrovCore {

class CServer : public Socket::CSocketServer {
public:
    CServer() = default;
    ~CServer() override;

    // Starts the monitor thread and listens on ip:port. A null filter means the default
    // filter of the address; a null factory means CreateHandler. False on an empty address
    // or when listening fails (the monitor then keeps running until Finish).
    bool Initialize(const std::string& ip, uint32_t port, AcceptFilter filter = nullptr,
                    CreateHandlerFn factory = nullptr);
    // Stops serving and the monitor within about limitMs; afterwards no lock-table
    // descriptor stays open.
    void Finish(uint32_t limitMs);

    bool IsLoopbackServer() const;

protected:
    Next ServePacket(Connection& conn, const uint8_t* packet, uint32_t size) override;

private:
    void FileLockMonitorThread();

    std::thread m_hMonitorThread;
    std::mutex m_monitorLock;
    std::condition_variable m_monitorWake;
    bool m_bMonitorStop = false;
};

}  // namespace TrovCore
