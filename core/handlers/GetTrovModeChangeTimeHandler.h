// TrovCore::CGetTrovModeChangeTimeHandler: answers when the device's operating mode will
// change (command 17). The asker's 48-byte CLIENTLISTINFO goes to the program's
// mode-change-time function (GlobalData::pfnGetModeChangeTime), which fills it; the record
// comes back as the function left it. No function, or a refusal: GENERAL_ERROR.
#pragma once

#include "core/server/CommandHandler.h"
#include "shared/ClientListInfo.h"

namespace TrovCore {

class CGetTrovModeChangeTimeHandler : public CCommandHandler {
public:
    CGetTrovModeChangeTimeHandler();

protected:
    void OnRequest() override;

private:
    TrovGlobal::CLIENTLISTINFO m_info;
};

}  // namespace TrovCore
