// The client side of the file-type query.
#include "core/command/GetFileTypeCommand.h"

namespace TrovCore {

bool CGetFileTypeCommand::TakeResult(const Packet& in) {
    if (in.len < 1 || in.data == nullptr)
        return false;
    m_byType = in.data[0];
    return true;
}

}  // namespace TrovCore
