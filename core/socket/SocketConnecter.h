// Socket::CSocketConnecter: one TCP connection of the peer protocol (IPv4, POSIX sockets).
// Connect has a time limit; Send and Receive move an exact number of bytes, give up after the
// socket time limits, and stop at once when the caller's cancel flag is set. Every wait is one
// poll() on the socket and the flag's wake-up descriptor, with the time left as its timeout:
// data is handled the moment it arrives and a waiting connection costs no CPU.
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

// A cancel or stop flag that waits can watch: it reads and writes like std::atomic<int32_t>,
// and setting it to non-zero also signals an eventfd (made on first use by a waiter), so a
// poll() that includes WaitFd() wakes at once. Not copyable, like the atomic it replaces.
class CancelFlag {
public:
    CancelFlag(int32_t v = 0) : m_value(v) {}  // NOLINT: built from 0 like the atomic
    ~CancelFlag();
    CancelFlag(const CancelFlag&) = delete;
    CancelFlag& operator=(const CancelFlag&) = delete;

    int32_t load(std::memory_order order = std::memory_order_seq_cst) const {
        return m_value.load(order);
    }
    void store(int32_t v, std::memory_order order = std::memory_order_seq_cst);
    int32_t exchange(int32_t v, std::memory_order order = std::memory_order_seq_cst);
    int32_t operator=(int32_t v) {
        store(v);
        return v;
    }
    operator int32_t() const { return load(); }

    // The descriptor that is readable while the flag is set (after a store of non-zero);
    // -1 when no eventfd could be made (waits then fall back to their time limit).
    int WaitFd() const;

private:
    void Signal(int32_t v);
    std::atomic<int32_t> m_value;
    mutable std::atomic<int> m_fd{-1};
};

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
