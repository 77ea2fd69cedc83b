// TrovCore::CGetFileTypeHandler: answers one byte, 2 for a folder and 1 for a file; a
// missing or out-of-reach path is NOT_FOUND.
#pragma once

#include "core/server/CommandHandler.h"

namespace TrovCore {

class CGetFileTypeHandler : public CCommandHandler {
public:
    CGetFileTypeHandler() {
        m_byCmd = CMD_GET_FILE_TYPE;
        m_strName = "CGetFileTypeHandler";
    }

protected:
    void OnRequest() override;
};

}  // namespace TrovCore
