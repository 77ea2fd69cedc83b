// TrovCore::CGetLinkInfoHandler: answers the target of a ".lnk" shortcut relative to the
// shared drive. Missing shortcut: NOT_FOUND; unreadable shortcut: GENERAL_ERROR; a target
// outside the drive, or one the asking peer could not reach itself: NOT_FOUND.
#pragma once

#include "core/server/CommandHandler.h"

namespace TrovCore {

class CGetLinkInfoHandler : public CCommandHandler {
public:
    CGetLinkInfoHandler() {
        m_byCmd = CMD_GET_LINK_INFO;
        m_strName = "CGetLinkInfoHandler";
    }

protected:
    void OnRequest() override;
};

}  // namespace TrovCore
