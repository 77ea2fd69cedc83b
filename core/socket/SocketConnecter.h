// Socket::CSocketConnecter: one TCP connection of the peer protocol (IPv4, POSIX sockets).
// Connect has a time limit; Send and Receive move an exact number of bytes, give up after the
// socket time limits, and stop within about a millisecond when the caller's cancel flag is
// set. Every wait is a poll() of at most one millisecond that re-checks the flag; no loop
// sleeps while data can move.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace Socket {

// Result of the last operation (m_nError).
enum SocketError : int32_t {
    SOCKERR_NONE = 0,       // success
    SOCKERR_FAILED = 1,     // send/receive failed otherwise, or the data ran over
    SOCKERR_CANCELLED = 2,  // the caller's cancel flag was set
    SOCKERR_TIMEOUT = 3,    // connect or a send/receive ran past its limit
    SOCKERR_LOST = 4,       // refused, closed by the peer, reset, down or unreachable
};

using CancelFlag = std::atomic<int32_t>;

class CSocketConnecter {
public:
    CSocketConnecter() = default;
    ~CSocketConnecter() { Close(); }
    CSocketConnecter(const CSocketConnecter&) = delete;
    CSocketConnecter& operator=(const CSocketConnecter&) = delete;

    // Socket-library start and clean-up: nothing to do on POSIX.
    static bool Startup() { return true; }
    static void Cleanup() {}

    // Connects to ip:port within timeoutMs. sourceIp, when not empty, is bound first (the
    // address this PC uses on the device network). A set cancel flag ends the attempt with
    // SOCKERR_CANCELLED. On failure no socket stays open.
    bool Connect(const std::string& ip, uint32_t port, uint32_t timeoutMs,
                 const CancelFlag* cancel = nullptr, const std::string& sourceIp = std::string());
    bool Send(uint32_t count, const void* data, const CancelFlag* cancel);
    // Sends the buffers as one stream with as few calls as possible (header and data of a
    // packet in one writev).
    bool SendV(const struct iovec* iov, int iovcnt, const CancelFlag* cancel);
    bool Receive(uint32_t count, void* buffer, const CancelFlag* cancel);
    void Close();

    // Takes an accepted socket (made non-blocking, buffers and TCP_NODELAY set).
    void Attach(int fd, const std::string& peerIp);
    // Wakes any Send/Receive on this socket with SOCKERR_LOST; the socket stays open.
    void Shutdown();

    int GetSocket() const { return m_sock; }
    int32_t GetError() const { return m_nError; }
    void SetError(int32_t e) { m_nError = e; }
    const std::string& GetIP() const { return m_szIP; }
    uint32_t GetPort() const { return m_nPort; }

    // Buffer sizes and TCP_NODELAY of every connected socket.
    static void ConfigureSocket(int fd);

private:
    std::string m_szIP;  // peer address text, at most 15 characters
    uint32_t m_nPort = 0;
    uint32_t m_nTimeout = 0;
    int m_sock = -1;
    int32_t m_nError = SOCKERR_NONE;
};

}  // namespace Socket
