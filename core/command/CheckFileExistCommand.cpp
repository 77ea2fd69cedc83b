// The client side of the existence query.
#include "core/command/CheckFileExistCommand.h"

namespace TrovCore {

bool CCheckFileExistCommand::TakeResult(const Packet& in) {
    if (in.len < 1 || in.data == nullptr)
        return false;
    m_byExist = in.data[0];
    return true;
}

}  // namespace TrovCore
