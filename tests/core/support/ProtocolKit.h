// Test kit for the peer protocol: a small handler set served through the real server, a
// generic command that records what it receives, a raw client for malformed traffic, and a
// scripted raw server for the client's side.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/command/Command.h"
#include "core/protocol/PacketData.h"
#include "core/server/CommandHandler.h"
#include "core/server/Server.h"

namespace TrovTest {

using namespace TrovCore;

// Test command codes (served by KitHandler; real codes, test behaviour).
enum : uint8_t {
    KIT_DOWNLOAD = 1,  // request u32 n: reply n pattern bytes in MAX_CHUNK parts
    KIT_ERROR = 2,     // request u8 code: error reply with that code
    KIT_WHO = 3,       // reply END: [local flag] + peer address text
    KIT_HOLD = 4,      // keeps working (no reply) until the server stops
};

// This gives a fixed byte for each offset, so a receiver can check every byte without a copy of
// the data. For example, i=0 gives 7, i=1 gives 138 and i=2 gives 269&0xFF=13.
inline uint8_t PatternByte(size_t i) {
    return static_cast<uint8_t>((i * 131 + 7) & 0xFF);
}

// Each handler serves one request; m_byCmd holds the command byte that the factory chose it for.
class KitHandler : public CCommandHandler {
public:
    explicit KitHandler(uint8_t cmd) { m_byCmd = cmd; }
    // Counts the handlers now waiting in KIT_HOLD, so a test can wait for one to be busy before it
    // stops the server.
    static std::atomic<int> s_holding;

protected:
    void OnRequest() override {
        // If a read fails, the defaults stay: a download of n=0 sends one empty END, and an error
        // reply uses code 1.
        CPacketReader r(m_inPacket);
        switch (m_byCmd) {
            case KIT_DOWNLOAD: {
                uint32_t n = 0;
                r.ReadU32(n);
                m_data.resize(n);
                for (size_t i = 0; i < n; ++i)
                    m_data[i] = PatternByte(i);
                // Only the first part is sent here. Each later part follows in OnData, which runs
                // when the client answers a DATA part.
                SendNext();
                break;
            }
            case KIT_ERROR: {
                uint8_t code = 1;
                r.ReadU8(code);
                ReplyError(code);
                break;
            }
            case KIT_WHO: {
                // The first byte is the local flag, followed by the address text, for example
                // "0127.0.0.2" for a remote peer.
                std::string text = std::string(1, m_bLocalPeer ? '1' : '0') + m_strPeerIP;
                ReplyEnd(text.data(), static_cast<uint32_t>(text.size()));
                break;
            }
            case KIT_HOLD:
                ++s_holding;
                // It checks every 1 ms and replies only after the server has asked it to stop.
                while (!StopRequested())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                --s_holding;
                ReplyEnd();
                break;
        }
    }
    void OnData() override { SendNext(); }

private:
    // It sends the next part of at most MAX_CHUNK bytes, typed DATA while more than MAX_CHUNK
    // bytes remain and END for the last part. For n = MAX_CHUNK+1 that is one full DATA part and
    // then a one-byte END. For n = MAX_CHUNK, or for n = 0, it is a single END.
    void SendNext() {
        size_t left = m_data.size() - m_sent;
        uint32_t part = static_cast<uint32_t>(std::min<size_t>(left, MAX_CHUNK));
        ReplyView(left > MAX_CHUNK ? PACKET_DATA : PACKET_END, m_data.data() + m_sent, part);
        m_sent += part;
    }
    std::vector<uint8_t> m_data;
    size_t m_sent = 0;
};
inline std::atomic<int> KitHandler::s_holding{0};

// p is the received header. It needs all 8 bytes, with the command in byte 2 between KIT_DOWNLOAD
// and KIT_HOLD; otherwise it returns nullptr and no handler is made.
inline Socket::CSocketServer::CHandler* KitFactory(const uint8_t* p, uint32_t n,
                                                   const Socket::PeerInfo& peer) {
    if (n < 8 || p[2] < KIT_DOWNLOAD || p[2] > KIT_HOLD)
        return nullptr;
    auto* h = new KitHandler(p[2]);
    h->SetPeer(peer);
    return h;
}

// A real server on 127.0.0.1 (or another loopback address) with the kit's handlers.
struct KitServer {
    CServer server;
    // Without a filter, every peer address is accepted. Port 0 lets the system pick a port, which
    // port() then reads; started records whether Initialize succeeded.
    explicit KitServer(const std::string& ip = "127.0.0.1",
                       Socket::CSocketServer::AcceptFilter filter = nullptr) {
        if (!filter)
            filter = [](const std::string&) { return true; };
        started = server.Initialize(ip, 0, filter, KitFactory);
    }
    uint32_t port() const { return server.GetBoundPort(); }
    bool started = false;
};

// A command that sends one request and records every part it receives.
class KitCommand : public CCommand {
public:
    KitCommand(uint8_t cmd, std::vector<uint8_t> request) : m_cmd(cmd), m_req(std::move(request)) {}
    std::vector<uint8_t> received;
    std::atomic<int> parts{0};
    std::atomic<int> requestsSent{0};

protected:
    // This builds the single request from m_req and returns false when the buffer cannot be
    // allocated. requestsSent counts each time a request is built.
    bool DoSubJob1(Packet& out) override {
        out.cmd = m_cmd;
        out.type = PACKET_REQUEST;
        out.len = static_cast<uint32_t>(m_req.size());
        uint8_t* d = AllocData(out.len);
        if (d == nullptr)
            return false;
        if (!m_req.empty())
            std::memcpy(d, m_req.data(), m_req.size());
        out.data = d;
        ++requestsSent;
        return true;
    }
    // Each DATA part is appended and answered with an empty DATA packet, which makes the handler's
    // OnData send the next part.
    bool DoSubJob2(const Packet& in, Packet& out) override {
        received.insert(received.end(), in.data, in.data + in.len);
        ++parts;
        out.type = PACKET_DATA;
        out.len = 0;
        return true;
    }
    // The END part carries the last bytes, and GenericEnd completes the command.
    bool DoSubJob3(const Packet& in, Packet& out) override {
        received.insert(received.end(), in.data, in.data + in.len);
        ++parts;
        return GenericEnd(out);
    }
    // This resets received and parts but not requestsSent.
    void Clear() override {
        received.clear();
        parts = 0;
    }

private:
    uint8_t m_cmd;
    std::vector<uint8_t> m_req;
};

// This is the payload of a KIT_DOWNLOAD request: the byte count as a u32.
inline std::vector<uint8_t> U32Request(uint32_t v) {
    CPacketWriter w;
    w.WriteU32(v);
    return w.Bytes();
}

// Builds the 8-byte header (two marker bytes, command, type, u32 length at offset 4) followed by
// the data. Passing other f1 or f2 values produces frames with wrong markers.
inline std::vector<uint8_t> Frame(uint8_t cmd, uint8_t type, const std::vector<uint8_t>& data,
                                  uint8_t f1 = 0x54, uint8_t f2 = 0x56) {
    std::vector<uint8_t> b = {f1, f2, cmd, type, 0, 0, 0, 0};
    StoreU32(b.data() + 4, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// A plain blocking TCP client for raw bytes.
class RawClient {
public:
    // The descriptor is kept even when connect fails, so the destructor still closes it.
    bool Connect(const std::string& ip, uint32_t port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
        return ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    }
    ~RawClient() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool Send(const std::vector<uint8_t>& b) {
        return ::send(m_fd, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
    }
    // Reads what arrives within waitMs; closed gets whether the peer closed the connection.
    std::vector<uint8_t> Read(int waitMs, bool& closed, size_t want = SIZE_MAX) {
        std::vector<uint8_t> out;
        closed = false;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (out.size() < want && std::chrono::steady_clock::now() < end) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0)
                continue;
            uint8_t buf[70000];
            ssize_t n = ::recv(m_fd, buf, sizeof(buf), MSG_DONTWAIT);
            if (n <= 0) {
                closed = true;
                break;
            }
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

// A one-connection-at-a-time raw server with a scripted reaction to each connection.
class ScriptServer {
public:
    using Script = std::function<void(int fd, int connectionIndex)>;
    // The server binds a system-chosen loopback port, records it, listens, and then starts the
    // accept thread. The script runs on that thread for one connection at a time, and the
    // connection is closed when the script returns.
    explicit ScriptServer(Script script) : m_script(std::move(script)) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        ::listen(m_fd, 16);
        m_thread = std::thread([this] { Run(); });
    }
    // The stop flag is seen within one 5 ms poll, but join also waits for any script that is still
    // running.
    ~ScriptServer() {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    uint32_t port() const { return m_port; }
    int connections() const { return m_count.load(); }

    // Reads one whole packet (blocking up to 2 s); empty on failure.
    static std::vector<uint8_t> ReadPacket(int fd) {
        std::vector<uint8_t> h(8);
        if (!ReadExact(fd, h.data(), 8))
            return {};
        uint32_t len = LoadU32(h.data() + 4);
        std::vector<uint8_t> d(len);
        if (len && !ReadExact(fd, d.data(), len))
            return {};
        h.insert(h.end(), d.begin(), d.end());
        return h;
    }
    static bool ReadExact(int fd, uint8_t* p, size_t n) {
        size_t got = 0;
        while (got < n) {
            pollfd pf{fd, POLLIN, 0};
            // Each wait for more bytes can last up to 2 s, so a slow sender that keeps sending can
            // take longer overall.
            if (::poll(&pf, 1, 2000) <= 0)
                return false;
            ssize_t r = ::recv(fd, p + got, n - got, 0);
            if (r <= 0)
                return false;
            got += static_cast<size_t>(r);
        }
        return true;
    }
    static void Write(int fd, const std::vector<uint8_t>& b) {
        ::send(fd, b.data(), b.size(), MSG_NOSIGNAL);
    }

private:
    void Run() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0)
                continue;
            int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0)
                continue;
            // Connections are numbered from 0 in accept order, which lets a script react
            // differently on each retry.
            int index = m_count++;
            m_script(c, index);
            ::close(c);
        }
    }
    Script m_script;
    int m_fd = -1;
    uint32_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_count{0};
    std::thread m_thread;
};

// A port on 127.0.0.1 where nothing listens.
inline uint32_t ClosedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

}  // namespace TrovTest
