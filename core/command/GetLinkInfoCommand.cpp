// The client side of the shortcut query.
#include "core/command/GetLinkInfoCommand.h"

#include <utility>

namespace TrovCore {

bool CGetLinkInfoCommand::TakeResult(const Packet& in) {
    std::string target;
    CPacketReader r(in);
    if (!r.ReadRestAsString(target))
        return false;
    m_strTarget = std::move(target);
    return true;
}

}  // namespace TrovCore
