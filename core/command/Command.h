// TrovCore::CCommand: base of every client-side command of the peer protocol. One command
// object runs one job against one member: connect to its port, send the request that the
// concrete command builds (DoSubJob1), answer every server packet through DoSubJob2 (more),
// DoSubJob3 (last part) and DoSubJob4 (error) until the client sends PACKET_END, and leave a
// one-byte result for GetLastError. A job runs on the caller's thread (blocking) or on a
// thread of its own, can be cancelled (result 0), and can be run again (Redo).
//
// Results: 0 success or cancelled; 2 no connection, or the connection failed (time-out, reset,
// send or receive error, a packet over the size limit); the server's code for an error
// packet (1 when that packet is malformed); 1 for a wrong magic, an unknown packet type or a
// reaction that failed without a code of its own. A connection lost while sending or
// receiving restarts the command from its request on a new connection, at most
// GetMaxReconnects() times per job; then the job ends with 2.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/protocol/Codes.h"
#include "core/protocol/Packet.h"
#include "core/protocol/PacketData.h"
#include "core/socket/SocketConnecter.h"
#include "shared/Constants.h"

namespace TrovCore {

class CCommand {
public:
    CCommand();
    virtual ~CCommand();
    CCommand(const CCommand&) = delete;
    CCommand& operator=(const CCommand&) = delete;

    // Blocking run; true when the result is 0.
    virtual bool Do(const std::string& ip, uint32_t port = TrovGlobal::PROTOCOL_PORT,
                    int32_t retry = 0);
    virtual void Begin(const std::string& ip, uint32_t port, int32_t blocking, int32_t retry);
    virtual void Redo();
    virtual bool IsStarted();
    virtual bool IsEnded();
    virtual void Cancel();
    // Cancels and waits for the job thread up to ms, twice. A job notices the cancel within
    // about a millisecond, so it has normally ended by then; otherwise it is left to end on
    // its own and the destructor waits for it.
    virtual void EndJob(uint32_t ms);
    // Waits until the job has ended (IsEnded), at most timeoutMs (kWaitForever: no limit).
    // Blocks on a descriptor that the job thread signals as it ends, together with the wake-up
    // descriptor of stop when one is given; a set stop ends the wait early. True when the job
    // has ended; false on the time limit or a stop. Returns at once for an idle command, a
    // blocking job or one that has ended.
    static constexpr uint32_t kWaitForever = UINT32_MAX;
    bool WaitDone(uint32_t timeoutMs, const Socket::CancelFlag* stop = nullptr);
    // The descriptor WaitDone watches: readable while no job runs (idle, or the job thread
    // has ended), so a caller may wait on many commands in one poll(). -1 when no eventfd
    // could be made; the caller then falls back to a time limit and IsEnded.
    int DoneFd() const { return m_done.WaitFd(); }
    // Who hears that a non-blocking job has ended: called on the job thread as its last step
    // (after IsEnded holds), with the result code. Set it before Begin; it must not destroy
    // the command.
    using EndObserver = std::function<void(uint8_t result)>;
    void SetEndObserver(EndObserver observer) { m_onEnd = std::move(observer); }
    virtual void SetConnTimeout(uint32_t ms);
    virtual uint32_t GetLastError();

    bool IsBlockingMode() const { return m_bBlocking != 0; }
    const std::string& GetIP() const { return m_szIP; }
    uint32_t GetPort() const { return m_nPort; }

    // True when ip:port accepts a connection within the connect limit (5000 ms by default).
    static bool TestConnection(const std::string& ip, uint32_t port);
    // True when the host is present on a local network of this PC (answers ARP), whether or
    // not anything listens on its port.
    static bool TestNetworkConnection(const std::string& ip);

    // Reconnections allowed per job after a lost connection (default 3).
    static void SetMaxReconnects(unsigned n);
    static unsigned GetMaxReconnects();

protected:
    virtual void DoJob();
    virtual bool DoSubJob1(Packet& out);
    virtual bool DoSubJob2(const Packet& in, Packet& out);
    virtual bool DoSubJob3(const Packet& in, Packet& out);
    virtual bool DoSubJob4(const Packet& in, Packet& out);
    virtual void ClearResource();
    virtual void Clear() {}

    bool ReadOnePacket(Socket::CSocketConnecter& conn, uint8_t* buffer, uint32_t& size,
                       const Socket::CancelFlag* cancel);
    bool WriteOnePacket(Socket::CSocketConnecter& conn, const Packet& packet,
                        const Socket::CancelFlag* cancel);

    // A data buffer of n bytes for an outgoing packet, owned by the command until the packet
    // is sent. Null when it cannot be allocated (the result is then OUT_OF_MEMORY).
    uint8_t* AllocData(uint32_t n);
    // Makes out the request packet of command cmd carrying the written bytes (copied into a
    // buffer the command owns). False, with the result set, when they do not fit one packet or
    // the buffer cannot be allocated.
    bool SetRequest(uint8_t cmd, const CPacketWriter& w, Packet& out);
    // The generic end reaction: an empty PACKET_END.
    static bool GenericEnd(Packet& out);

    std::unique_ptr<uint8_t[]> m_pData;
    std::thread m_hThread;
    Socket::CancelFlag m_bCancel{0};
    std::atomic<uint8_t> m_byLastError{0};
    int32_t m_bBlocking = 0;
    int32_t m_bRetryConnect = 0;
    uint32_t m_nConnTimeout;
    std::string m_szIP;
    uint32_t m_nPort = TrovGlobal::PROTOCOL_PORT;
    Socket::CSocketConnecter m_conn;
    uint32_t m_nReconnects = 0;  // reconnections of the current job

private:
    void JoinFinishedThread();
    // One connection attempt: the whole dialogue from connect to the client's PACKET_END.
    enum { kDone, kFailed, kReconnect };
    int RunAttempt(uint8_t* buffer);
    bool MayReconnect();

    std::atomic<bool> m_bThreadRunning{false};
    // Set while no job thread runs; setting it signals its descriptor, which WaitDone watches.
    Socket::CancelFlag m_done{1};
    EndObserver m_onEnd;
    uint8_t m_byCmd = 0;
};

}  // namespace TrovCore
