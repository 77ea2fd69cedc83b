// The client side of the mode-change-time exchange.
#include "core/command/GetTrovModeChangeTimeCommand.h"

#include "util/log/Logger.h"

namespace TrovCore {

// m_pInfo is stored before the base Begin starts the exchange, because WriteRequest and DoSubJob3
// both read it during the job.
void CGetTrovModeChangeTimeCommand::Begin(const std::string& ip, uint32_t port,
                                          TrovGlobal::CLIENTLISTINFO* info, int32_t blocking,
                                          int32_t retry) {
    m_pInfo = info;
    CRequestCommand::Begin(ip, port, blocking, retry);
}

void CGetTrovModeChangeTimeCommand::WriteRequest(CPacketWriter& w) {
    // With no record, the body is still kSize bytes, all zero, so the member gets a request of the
    // expected length.
    uint8_t bytes[TrovGlobal::CLIENTLISTINFO::kSize] = {};
    if (m_pInfo != nullptr)
        m_pInfo->ToBytes(bytes);
    w.WriteBytes(bytes, sizeof(bytes));
}

bool CGetTrovModeChangeTimeCommand::DoSubJob3(const Packet& in, Packet& out) {
    // Only a reply of exactly kSize bytes is taken; any other length fails the job before the
    // caller's record is touched.
    if (in.len != TrovGlobal::CLIENTLISTINFO::kSize || in.data == nullptr) {
        TROV_LOG_ERROR("mode-change record malformed (%u bytes)", in.len);
        m_byLastError = GENERAL_ERROR;
        return false;
    }
    // A null record still ends the job normally; the reply is then read and dropped.
    if (m_pInfo != nullptr)
        m_pInfo->FromBytes(in.data, in.len);
    return GenericEnd(out);
}

}  // namespace TrovCore
