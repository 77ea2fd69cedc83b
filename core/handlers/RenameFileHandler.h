// TrovCore::CRenameFileHandler: renames a file or folder for a peer (command 9). The new
// path is the old path's folder followed by the new name; both are resolved and confined,
// so a name with separators or ".." can only lead to another place the peer may change.
// An existing entry of the new name is never replaced (5). Results: 3 missing, 4 access
// denied (an open box or the receive folder itself for a remote peer), 18 the new path
// too long, 19 in use.
#pragma once

#include <cstdint>
#include <string>

#include "core/server/CommandHandler.h"

namespace TrovCore {

class CRenameFileHandler : public CCommandHandler {
public:
    CRenameFileHandler();

protected:
    void OnRequest() override;
};

}  // namespace TrovCore
