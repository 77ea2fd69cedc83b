// The client side of the property query: every answer carries the whole record.
#include "core/command/GetFilePropertyCommand.h"

namespace TrovCore {

StFileProperty CGetFilePropertyCommand::GetFileProperty() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_property;
}

void CGetFilePropertyCommand::Store(const Packet& in) {
    StFileProperty p;
    p.FromBytes(in.data, in.len);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_property = p;
}

bool CGetFilePropertyCommand::DoSubJob2(const Packet& in, Packet& out) {
    if (in.len < StFileProperty::kSize || in.data == nullptr) {
        m_byLastError = GENERAL_ERROR;
        return false;
    }
    Store(in);
    out.type = PACKET_DATA;  // ask again at once: the counts keep growing
    out.len = 0;
    out.data = nullptr;
    return true;
}

bool CGetFilePropertyCommand::TakeResult(const Packet& in) {
    if (in.len < StFileProperty::kSize || in.data == nullptr)
        return false;
    Store(in);
    return true;
}

}  // namespace TrovCore
