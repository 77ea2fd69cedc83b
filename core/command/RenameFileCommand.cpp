// The client side of renaming a file or folder on a member.
#include "core/command/RenameFileCommand.h"

namespace TrovCore {

void CRenameFileCommand::Begin(const std::string& ip, uint32_t port, const std::string& oldPath,
                               const std::string& newName, int32_t blocking, int32_t retry) {
    m_strOldPath = oldPath;
    m_strNewName = newName;
    CRequestCommand::Begin(ip, port, blocking, retry);
}

void CRenameFileCommand::WriteRequest(CPacketWriter& w) {
    w.WriteString(m_strOldPath, true);
    w.WriteString(m_strNewName, true);
}

}  // namespace TrovCore
