// The client side of creating a shortcut on a member.
#include "core/command/CreateLinkCommand.h"

namespace TrovCore {

void CCreateLinkCommand::Begin(const std::string& ip, uint32_t port, const std::string& target,
                               const std::string& linkPath, uint32_t mode, int32_t blocking,
                               int32_t retry) {
    m_strTarget = target;
    m_strLinkPath = linkPath;
    m_nMode = mode;
    CRequestCommand::Begin(ip, port, blocking, retry);
}

void CCreateLinkCommand::WriteRequest(CPacketWriter& w) {
    w.WriteString(m_strTarget, true);
    w.WriteString(m_strLinkPath, true);
    w.WriteU32(m_nMode);
}

}  // namespace TrovCore
