// TrovCore::CServer: the peer server on one local address. It runs the protocol loop of every
// worker (read a packet, create the command's handler from the first packet, let the handler
// answer, send the reply) and the file-lock monitor thread, which closes lock-table entries
// nobody has used for a while.
//
// Unless told otherwise, Initialize installs the accept filter of its address and the handler
// table's factory. The server on the loopback-server address (PeerAddresses.h) treats a
// connection whose client socket belongs to this user (or root) as this PC's own program;
// every other connection is a remote peer.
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
    int ConnectHandleProc(ConnectionSlot* slot) override;
    virtual bool ReadOnePacket(Socket::CSocketConnecter& conn, uint8_t* buffer, uint32_t& size,
                               const Socket::CancelFlag* cancel);
    virtual bool WriteOnePacket(Socket::CSocketConnecter& conn, const uint8_t header[8],
                                const uint8_t* data, uint32_t len,
                                const Socket::CancelFlag* cancel);

private:
    void FileLockMonitorThread();
    // Serves the connection assigned to the slot; false when the worker must leave.
    bool ServeConnection(ConnectionSlot* slot, uint8_t* buffer, int64_t& lastReplyMs);

    std::thread m_hMonitorThread;
    std::mutex m_monitorLock;
    std::condition_variable m_monitorWake;
    bool m_bMonitorStop = false;
};

}  // namespace TrovCore
