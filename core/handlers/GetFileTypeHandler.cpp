// File or folder.
#include "core/handlers/GetFileTypeHandler.h"

#include "core/handlers/QueryHelpers.h"
#include "core/protocol/PacketData.h"

namespace TrovCore {

void CGetFileTypeHandler::OnRequest() {
    std::string wirePath;
    CPacketReader reader(m_inPacket);
    CResolvedPath path;
    TrovUtil::WIN32_FIND_DATAW entry;
    // A path that cannot be read, resolved or found is NOT_FOUND.
    if (!reader.ReadString(wirePath, true) || ResolvePath(wirePath, path) != 0 ||
        !LookUpEntry(path.strPath, entry)) {
        ReplyError(NOT_FOUND);
        return;
    }
    // Anything IsFolderEntry does not call a folder answers 1, as a file.
    const uint8_t type = IsFolderEntry(entry) ? 2 : 1;
    ReplyEnd(&type, 1);
}

}  // namespace TrovCore
