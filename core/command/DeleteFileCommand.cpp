// The client side of deleting a file or an empty folder on a member.
#include "core/command/DeleteFileCommand.h"

namespace TrovCore {

void CDeleteFileCommand::Begin(const std::string& ip, uint32_t port, const std::string& path,
                               uint8_t kind, int32_t blocking, int32_t retry) {
    m_strPath = path;
    m_byKind = kind;
    CRequestCommand::Begin(ip, port, blocking, retry);
}

void CDeleteFileCommand::WriteRequest(CPacketWriter& w) {
    w.WriteU8(m_byKind);
    w.WriteString(m_strPath, true);
}

}  // namespace TrovCore
