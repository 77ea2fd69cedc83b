// TrovCore::CRenameFileCommand: renames a file or folder on a member. The new name replaces
// the last component of the old path; an existing entry of that name is never replaced.
//
// Request: old path, new name. Answer: an empty PACKET_END, or an error: 3 missing, 4 access
// denied, 5 the name is taken, 18 the new path is too long, 19 in use.
#pragma once

#include <string>

#include "core/command/RequestCommand.h"

namespace TrovCore {

class CRenameFileCommand : public CRequestCommand {
public:
    CRenameFileCommand() : CRequestCommand(CMD_RENAME_FILE) {}

    using CRequestCommand::Begin;
    void Begin(const std::string& ip, uint32_t port, const std::string& oldPath,
               const std::string& newName, int32_t blocking, int32_t retry);

protected:
    void WriteRequest(CPacketWriter& w) override;

private:
    std::string m_strOldPath;
    std::string m_strNewName;
};

}  // namespace TrovCore
