// TrovCore::CDeleteFileHandler: deletes a file (kind 1) or an empty folder (kind 2) for a
// peer (command 8); read-only entries are deleted too. Any other kind is answered with
// success and deletes nothing. Results: 3 missing, 4 access denied (a folder given as a
// file, an open box or the receive folder itself for a remote peer), 16 folder not empty,
// 19 in use.
#pragma once

#include "core/server/CommandHandler.h"

namespace TrovCore {

class CDeleteFileHandler : public CCommandHandler {
public:
    CDeleteFileHandler();

protected:
    void OnRequest() override;
};

}  // namespace TrovCore
