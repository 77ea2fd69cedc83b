// Holding a member's file open until UnLock.
#include "core/command/LockFileCommand.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "core/protocol/PacketData.h"
#include "util/log/Logger.h"

namespace TrovCore {

namespace {
constexpr int kUnlockWaitMs = 1000;  // a destroyed lock's unlock exchange gets this long
}  // namespace

CLockFileCommand::~CLockFileCommand() {
    // Release the member's handle properly when the job still holds it; cancel only a job
    // that does not end by itself.
    m_bUnlock = 1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kUnlockWaitMs);
    while (!IsEnded() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_bCancel = 1;
    if (m_hThread.joinable())
        m_hThread.join();
}

void CLockFileCommand::Begin(const std::string& ip, uint32_t port, uint8_t mode,
                             const std::string& path, int32_t retry) {
    if (m_hThread.joinable()) {
        m_bUnlock = 1;  // a previous lock of this object ends first
        m_hThread.join();
    }
    m_byMode = mode;
    m_strPath = path;
    m_llFileHandle = -1;
    m_bUnlock = 0;
    CCommand::Begin(ip, port, 0, retry);
}

bool CLockFileCommand::DoSubJob1(Packet& out) {
    CPacketWriter w;
    w.WriteU8(m_byMode);
    w.WriteString(m_strPath);
    return SetRequest(CMD_LOCK_FILE, w, out);
}

bool CLockFileCommand::DoSubJob2(const Packet& in, Packet& out) {
    if (in.len == 8) {
        m_llFileHandle = static_cast<int64_t>(LoadU64(in.data));
        while (m_bUnlock.load() == 0 && m_bCancel.load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
        TROV_LOG_ERROR("%s%u", "LockFile: reply is not a handle:", in.len);
        m_byLastError = GENERAL_ERROR;
    }
    m_bUnlock = 1;
    out.type = PACKET_DATA;
    out.len = 1;
    out.data = &m_byUnlockByte;
    return true;
}

bool CLockFileCommand::DoSubJob3(const Packet&, Packet& out) {
    return GenericEnd(out);
}

}  // namespace TrovCore
