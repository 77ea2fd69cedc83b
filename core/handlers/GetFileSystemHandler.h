// TrovCore::CGetFileSystemHandler: answers the file-system name ("FAT32", "NTFS", "ext4",
// ...) of the volume behind the request path: the shared drive's volume for a path inside
// it, else the mount that holds the path. Missing or out of reach: NOT_FOUND.
#pragma once

#include "core/server/CommandHandler.h"

namespace TrovCore {

class CGetFileSystemHandler : public CCommandHandler {
public:
    CGetFileSystemHandler() {
        m_byCmd = CMD_GET_FILE_SYSTEM;
        m_strName = "CGetFileSystemHandler";
    }

protected:
    void OnRequest() override;
};

}  // namespace TrovCore
