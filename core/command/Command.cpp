// The command job: connect, request, the packet dialogue, reconnection and result codes.
#include "core/command/Command.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <chrono>
#include <new>
#include <system_error>

#include "core/access/PeerAddresses.h"
#include "core/command/NetworkPresence.h"
#include "core/socket/PacketStream.h"
#include "util/config/Timing.h"
#include "util/context/ThreadContext.h"
#include "util/log/Logger.h"

namespace TrovCore {

namespace {
// Shared by every command in the process; atomic because job threads read it in MayReconnect while
// another thread may set it.
std::atomic<unsigned> g_maxReconnects{3};

}  // namespace

void CCommand::SetMaxReconnects(unsigned n) {
    g_maxReconnects = n;
}
unsigned CCommand::GetMaxReconnects() {
    return g_maxReconnects.load();
}

CCommand::CCommand()
    : m_nConnTimeout(static_cast<uint32_t>(TrovUtil::Timings().commandConnectLimitMs)) {
    // The descriptor exists before any job can signal it, so no end goes unnoticed.
    m_done.WaitFd();
}

// Setting the cancel flag before joining makes a running job stop at its next check rather than
// finish its dialogue; a blocking job has no thread to join.
CCommand::~CCommand() {
    m_bCancel = 1;
    if (m_hThread.joinable())
        m_hThread.join();
}

// With blocking 1 DoJob runs on this thread, so the result is final when Begin returns.
bool CCommand::Do(const std::string& ip, uint32_t port, int32_t retry) {
    Begin(ip, port, 1, retry);
    return m_byLastError.load() == 0;
}

void CCommand::JoinFinishedThread() {
    if (m_hThread.joinable())
        m_hThread.join();
}

void CCommand::Begin(const std::string& ip, uint32_t port, int32_t blocking, int32_t retry) {
    JoinFinishedThread();  // a previous job has ended (or is being waited for here)
    m_byLastError = 0;
    m_bCancel = 0;
    m_szIP = ip.substr(0, 15);
    m_nPort = port;
    m_bBlocking = blocking;
    m_bRetryConnect = retry;
    // A blocking job starts no thread and leaves m_done as it was.
    if (blocking) {
        DoJob();
        return;
    }
    // Both are changed before the thread exists, so IsEnded and WaitDone cannot take the previous
    // job's end for this one.
    m_bThreadRunning = true;
    m_done = 0;
    try {
        m_hThread = TrovUtil::StartThread([this] {
            DoJob();
            // The result and the observer are copied before the end is signalled, so the observer
            // gets this job's values even if waiters woken by m_done change the command.
            ClearResource();
            const uint8_t result = static_cast<uint8_t>(m_byLastError);
            EndObserver onEnd = m_onEnd;
            m_bThreadRunning = false;
            m_done = 1;  // wakes WaitDone
            if (onEnd)
                onEnd(result);
        });
    } catch (const std::system_error& e) {
        m_bThreadRunning = false;
        m_done = 1;
        m_byLastError = GENERAL_ERROR;
        TROV_LOG_INFO("%s:%d", "CreateThread error:", e.code().value());
    }
}

void CCommand::Redo() {
    std::string ip = m_szIP;
    Begin(ip, m_nPort, m_bBlocking, m_bRetryConnect);
}

// A blocking command counts as started once Begin has set m_bBlocking; a non-blocking one counts
// as started while its thread is joinable.
bool CCommand::IsStarted() {
    return m_bBlocking != 0 || m_hThread.joinable();
}

// A thread stays joinable after its function returns, until it is joined, so m_bThreadRunning,
// which the thread clears itself, is what tells a finished job from a running one.
bool CCommand::IsEnded() {
    if (m_bBlocking != 0 || !m_hThread.joinable())
        return true;
    return !m_bThreadRunning.load();
}

void CCommand::Cancel() {
    m_bCancel = 1;
}

void CCommand::EndJob(uint32_t ms) {
    m_bCancel = 1;
    // Two rounds of ms each: EndJob(500) waits about a second at most, then leaves the thread
    // joinable for the destructor.
    for (int round = 0; round < 2 && !IsEnded(); ++round)
        WaitDone(ms);
    if (IsEnded()) {
        JoinFinishedThread();
    } else {
        TROV_LOG_ERROR("%s", "EndJob: job still running after its limit");
    }
}

bool CCommand::WaitDone(uint32_t timeoutMs, const Socket::CancelFlag* stop) {
    using Clock = std::chrono::steady_clock;
    const bool forever = timeoutMs == kWaitForever;
    // For kWaitForever the end point is never used: waitMs stays -1 and poll blocks without a
    // limit.
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
    const int doneFd = m_done.WaitFd();
    const int stopFd = stop != nullptr ? stop->WaitFd() : -1;
    for (;;) {
        // Checked after the descriptors exist: a set that raced with making them is seen here.
        if (IsEnded())
            return true;
        if (stop != nullptr && stop->load() != 0)
            return false;
        int waitMs = -1;
        if (!forever) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0)
                return false;
            // The 2^30 ms cap keeps the cast to poll's int from overflowing; a limit of
            // 3,000,000,000 ms is waited out in rounds of about 12 days.
            waitMs = static_cast<int>(std::min<long long>(left, 1 << 30));
        }
        // Without descriptors (eventfd unavailable) the flags are looked at every 10 ms.
        if (doneFd < 0 || (stop != nullptr && stopFd < 0))
            waitMs = waitMs < 0 ? 10 : std::min(waitMs, 10);
        // poll ignores an entry whose descriptor is negative, so a missing stop descriptor just
        // leaves the second slot unused.
        pollfd fds[2] = {{doneFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int n = ::poll(fds, 2, waitMs);
        // EINTR only starts another round; the flags are checked again at the top.
        if (n < 0 && errno != EINTR) {
            TROV_LOG_ERROR("WaitDone: poll failed (errno %d)", errno);
            return IsEnded();
        }
    }
}

void CCommand::SetConnTimeout(uint32_t ms) {
    m_nConnTimeout = ms;
}

uint32_t CCommand::GetLastError() {
    return m_byLastError.load();
}

bool CCommand::DoSubJob1(Packet&) {
    return true;
}
bool CCommand::DoSubJob2(const Packet&, Packet&) {
    return true;
}
bool CCommand::DoSubJob3(const Packet&, Packet&) {
    return true;
}

// A well-formed error packet is one code byte; RunAttempt returns kFailed right after this call,
// so out is never sent.
bool CCommand::DoSubJob4(const Packet& in, Packet& out) {
    if (in.len == 1 && in.data != nullptr) {
        uint8_t code = in.data[0];
        // 0 and CANCELLED would turn a failure into success: not codes a server may send.
        m_byLastError =
            (code == SUCCESS || code == CANCELLED) ? static_cast<uint8_t>(GENERAL_ERROR) : code;
        out.type = PACKET_END;
        out.len = 0;
        out.data = nullptr;
    } else {
        m_byLastError = GENERAL_ERROR;
        TROV_LOG_ERROR("%s%d", "DoSubJob4:", 1);
    }
    return true;
}

bool CCommand::GenericEnd(Packet& out) {
    out.type = PACKET_END;
    out.len = 0;
    out.data = nullptr;
    return true;
}

bool CCommand::SetRequest(uint8_t cmd, const CPacketWriter& w, Packet& out) {
    const std::vector<uint8_t>& bytes = w.Bytes();
    // Checked before allocating: a request longer than MAX_CHUNK cannot go in one packet.
    if (bytes.size() > MAX_CHUNK) {
        TROV_LOG_ERROR("request of command %u too long for one packet (%zu bytes)", cmd,
                       bytes.size());
        m_byLastError = GENERAL_ERROR;
        return false;
    }
    uint8_t* data = AllocData(static_cast<uint32_t>(bytes.size()));
    if (data == nullptr)
        return false;
    if (!bytes.empty())
        std::memcpy(data, bytes.data(), bytes.size());
    out.cmd = cmd;
    out.type = PACKET_REQUEST;
    out.len = static_cast<uint32_t>(bytes.size());
    out.data = data;
    return true;
}

void CCommand::ClearResource() {
    m_pData.reset();
}

uint8_t* CCommand::AllocData(uint32_t n) {
    // A request of zero bytes still gets a one-byte buffer, so a null pointer always means out of
    // memory.
    m_pData.reset(new (std::nothrow) uint8_t[n == 0 ? 1 : n]);
    if (!m_pData)
        m_byLastError = OUT_OF_MEMORY;
    return m_pData.get();
}

bool CCommand::ReadOnePacket(Socket::CSocketConnecter& conn, uint8_t* buffer, uint32_t& size,
                             const Socket::CancelFlag* cancel) {
    return Socket::ReadOnePacket(conn, buffer, size, cancel);
}

bool CCommand::WriteOnePacket(Socket::CSocketConnecter& conn, const Packet& packet,
                              const Socket::CancelFlag* cancel) {
    return Socket::WriteOnePacket(conn, packet, cancel);
}

// m_nReconnects is reset by DoJob, so the limit holds per job: with the default 3, a job makes at
// most four attempts.
bool CCommand::MayReconnect() {
    if (m_nReconnects >= GetMaxReconnects()) {
        TROV_LOG_ERROR("%s %u", "connection lost; reconnections used up:", m_nReconnects);
        return false;
    }
    ++m_nReconnects;
    return true;
}

void CCommand::DoJob() {
    m_bRetryConnect = 0;
    m_nReconnects = 0;
    m_conn.SetError(Socket::SOCKERR_NONE);
    // One receive buffer for the whole job, reused by every attempt.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[MAX_PACKET_SIZE]);
    if (!buffer) {
        m_byLastError = OUT_OF_MEMORY;
    } else if (Socket::CSocketConnecter::Startup()) {
        for (;;) {
            // Each attempt starts again from the request: Clear lets a command reset its progress,
            // and the previous connection is closed.
            Clear();
            m_conn.Close();
            const int outcome = RunAttempt(buffer.get());
            if (outcome == kDone) {
                m_conn.Close();
                Socket::CSocketConnecter::Cleanup();
                TROV_LOG_INFO("%s", "CCommand::DoJob end");
                return;
            }
            // Only a lost connection leads to another attempt; a failed connect, a bad packet, an
            // error packet or a cancel ends the job.
            if (outcome != kReconnect || !MayReconnect())
                break;
        }
    }
    // A failed job: a network failure is 2 whatever was set before; a cancel is 0.
    m_pData.reset();
    m_conn.Close();
    Socket::CSocketConnecter::Cleanup();
    // The socket's error outranks the command's code. A reaction sets 5 but the socket reports a
    // time-out: the result is 2. A cancel during connect sets no code and the socket reports
    // cancelled: CANCELLED, then 0. No code and no socket error: 1.
    uint8_t result = m_byLastError.load();
    if (result == 0)
        result = GENERAL_ERROR;
    const int32_t connResult = m_conn.GetError();
    if (connResult != Socket::SOCKERR_NONE)
        result = connResult == Socket::SOCKERR_CANCELLED ? CANCELLED : COMMUNICATION_ERROR;
    if (result == CANCELLED)
        result = SUCCESS;
    m_byLastError = result;
}

int CCommand::RunAttempt(uint8_t* buffer) {
    // A lost connection while sending or receiving restarts the command.
    auto failed = [this]() {
        // Only SOCKERR_LOST asks for another attempt; a time-out or any other socket error ends
        // the job.
        m_pData.reset();
        return m_conn.GetError() == Socket::SOCKERR_LOST ? kReconnect : kFailed;
    };
    if (!m_conn.Connect(m_szIP, m_nPort, m_nConnTimeout, &m_bCancel, SourceAddressFor(m_szIP))) {
        // A cancelled connect leaves the code unset; DoJob turns the socket's cancelled state into
        // result 0.
        if (m_conn.GetError() != Socket::SOCKERR_CANCELLED) {
            m_byLastError = COMMUNICATION_ERROR;
            TROV_LOG_ERROR("%s", "COMMUNICATION_ERROR");
        }
        return kFailed;  // a failed connect ends the job
    }
    Packet out;
    if (!DoSubJob1(out)) {
        TROV_LOG_ERROR("%s", "DoSubJob1 ");
        m_pData.reset();
        return kFailed;
    }
    // Kept so that every reply packet of this dialogue carries the request's command byte.
    m_byCmd = out.cmd;
    if (!WriteOnePacket(m_conn, out, &m_bCancel)) {
        TROV_LOG_ERROR("%s%d", "WriteOnePacket :", m_conn.GetError());
        return failed();
    }
    m_pData.reset();
    for (;;) {
        if (m_bCancel.load()) {
            m_byLastError = CANCELLED;
            return kFailed;
        }
        uint32_t size = 0;
        if (!ReadOnePacket(m_conn, buffer, size, &m_bCancel)) {
            TROV_LOG_ERROR("%s%d", "ReadOnePacket :", m_conn.GetError());
            return failed();
        }
        Packet in;
        ReadPacketHeader(buffer, size, in);  // the magic first: a foreign header comes alone
        if (in.HasMagic())
            ParsePacket(buffer, size, in);
        if (!in.HasMagic()) {
            TROV_LOG_ERROR("%s", "TROV_FLAG1 error");
            return kFailed;
        }
        Packet reply;
        reply.cmd = m_byCmd;
        switch (in.type) {
            case PACKET_DATA:
                if (!DoSubJob2(in, reply)) {
                    TROV_LOG_ERROR("%s", "DoSubJob2 error");
                    m_pData.reset();
                    return kFailed;
                }
                break;
            case PACKET_END:
                if (!DoSubJob3(in, reply)) {
                    TROV_LOG_ERROR("%s", "DoSubJob3 error");
                    m_pData.reset();
                    return kFailed;
                }
                break;
            case PACKET_ERROR:
                DoSubJob4(in, reply);
                TROV_LOG_ERROR("%s", "DoSubJob4 error");
                return kFailed;
            default:
                TROV_LOG_ERROR("%s", "default error");
                return kFailed;
        }
        // Checked again after the reaction, so a cancel that came in while it ran stops the
        // dialogue before anything more is sent.
        if (m_bCancel.load()) {
            m_byLastError = CANCELLED;
            TROV_LOG_ERROR("%s", "m_bCancel");
            m_pData.reset();
            return kFailed;
        }
        if (!WriteOnePacket(m_conn, reply, &m_bCancel)) {
            TROV_LOG_ERROR("%s%d", "WriteOnePacketerror:", m_conn.GetError());
            return failed();
        }
        m_pData.reset();
        // A reaction that returns any other packet type keeps the loop reading server packets.
        if (reply.type == PACKET_END)
            return kDone;
    }
}

// This connection is separate from any job: it uses the general connect limit rather than
// m_nConnTimeout, and it has no cancel flag.
bool CCommand::TestConnection(const std::string& ip, uint32_t port) {
    Socket::CSocketConnecter conn;
    if (!Socket::CSocketConnecter::Startup())
        return false;
    bool ok = conn.Connect(ip, port, static_cast<uint32_t>(TrovUtil::Timings().connectLimitMs),
                           nullptr, SourceAddressFor(ip));
    conn.Close();
    Socket::CSocketConnecter::Cleanup();
    return ok;
}

bool CCommand::TestNetworkConnection(const std::string& ip) {
    return IsHostPresent(ip, PresenceProbe::Auto);
}

}  // namespace TrovCore
