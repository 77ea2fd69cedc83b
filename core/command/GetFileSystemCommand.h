// TrovCore::CGetFileSystemCommand: asks a member for the file-system name ("NTFS",
// "FAT32", "ext4", ...) of the volume behind a path.
#pragma once

#include <cstdint>
#include <string>

#include "core/command/PathQueryCommand.h"

namespace TrovCore {

class CGetFileSystemCommand : public CPathQueryCommand {
public:
    CGetFileSystemCommand() : CPathQueryCommand(CMD_GET_FILE_SYSTEM) {}

    // The file-system name (at most 259 UTF-16 units), UTF-8.
    const std::string& GetFileSystem() const { return m_strFileSystem; }

protected:
    bool TakeResult(const Packet& in) override;

private:
    std::string m_strFileSystem;
};

}  // namespace TrovCore
