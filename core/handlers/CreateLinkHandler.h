// TrovCore::CCreateLinkHandler: writes a ".lnk" shortcut for a peer (command 12). The target
// must exist and lie within the peer's reach; the link file is a change like any other (a
// remote peer writes it only inside an open box or the receive folder). Modes: 1 pick a
// unique link name, 2 replace an existing link file, 3 refuse one (5); others 1.
#pragma once

#include "core/server/CommandHandler.h"

namespace TrovCore {

class CCreateLinkHandler : public CCommandHandler {
public:
    CCreateLinkHandler();

protected:
    void OnRequest() override;
};

}  // namespace TrovCore
