// Existence of a path.
#include "core/handlers/CheckFileExistHandler.h"

#include "core/handlers/QueryHelpers.h"
#include "core/protocol/PacketData.h"

namespace TrovCore {

// The chain stops at the first failure, so a malformed request, a path out of reach or an entry
// that cannot be read all give 0.
void CCheckFileExistHandler::OnRequest() {
    std::string wirePath;
    CPacketReader reader(m_inPacket);
    CResolvedPath path;
    TrovUtil::WIN32_FIND_DATAW entry;
    const uint8_t exists = reader.ReadString(wirePath, true) && ResolvePath(wirePath, path) == 0 &&
                           LookUpEntry(path.strPath, entry);
    ReplyEnd(&exists, 1);
}

}  // namespace TrovCore
