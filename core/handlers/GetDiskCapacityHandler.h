// TrovCore::CGetDiskCapacityHandler: answers 16 bytes, the total size and the bytes free
// to this program (u64 each) of the volume behind the request path: the shared drive's
// volume for a path inside it, else the mount that holds the path. Missing or out of
// reach: NOT_FOUND.
#pragma once

#include "core/server/CommandHandler.h"

namespace TrovCore {

class CGetDiskCapacityHandler : public CCommandHandler {
public:
    CGetDiskCapacityHandler() {
        m_byCmd = CMD_GET_DISK_CAPACITY;
        m_strName = "CGetDiskCapacityHandler";
    }

protected:
    void OnRequest() override;
};

}  // namespace TrovCore
