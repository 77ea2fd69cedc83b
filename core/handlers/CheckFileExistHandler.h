// TrovCore::CCheckFileExistHandler: answers one byte, 1 when the request path exists and 0
// otherwise. A path out of the peer's reach, or one that cannot be read, counts as missing.
#pragma once

#include "core/server/CommandHandler.h"

namespace TrovCore {

class CCheckFileExistHandler : public CCommandHandler {
public:
    CCheckFileExistHandler() {
        m_byCmd = CMD_CHECK_FILE_EXIST;
        m_strName = "CCheckFileExistHandler";
    }

protected:
    void OnRequest() override;
};

}  // namespace TrovCore
