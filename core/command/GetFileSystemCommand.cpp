// The client side of the file-system query.
#include "core/command/GetFileSystemCommand.h"

namespace TrovCore {

bool CGetFileSystemCommand::TakeResult(const Packet& in) {
    std::string name;
    CPacketReader r(in);
    if (!r.ReadRestAsString(name))
        return false;
    m_strFileSystem = LimitUtf16Units(name, 259);
    return true;
}

}  // namespace TrovCore
