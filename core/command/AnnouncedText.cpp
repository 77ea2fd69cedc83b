// Receiving a length-announced reply text.
#include "core/command/AnnouncedText.h"

#include <algorithm>

#include "core/protocol/PacketData.h"
#include "core/protocol/XmlText.h"
#include "util/log/Logger.h"
#include "util/text/Utf.h"

namespace TrovCore {

void CAnnouncedText::Reset() {
    m_bHaveLength = false;
    m_nExpected = 0;
    m_wire.clear();
    m_wire.shrink_to_fit();
}

bool CAnnouncedText::Announce(const Packet& in, bool exactLength) {
    CPacketReader r(in);
    uint32_t n = 0;
    if ((exactLength && in.len != 4) || !r.ReadU32(n) || n > kMaxListTextBytes || (n & 1u) != 0) {
        TROV_LOG_ERROR("reply text length refused (%u bytes announced)", n);
        return false;
    }
    m_bHaveLength = true;
    m_nExpected = n;
    m_wire.reserve(std::min<uint32_t>(n, 1u << 20));
    return true;
}

bool CAnnouncedText::Append(const Packet& in) {
    if (in.len == 0)
        return true;
    if (in.data == nullptr || m_wire.size() + in.len > m_nExpected) {
        TROV_LOG_ERROR("reply text longer than announced (%u)", m_nExpected);
        return false;
    }
    m_wire.insert(m_wire.end(), in.data, in.data + in.len);
    return true;
}

bool CAnnouncedText::Finish(const Packet& in, std::string& text) {
    if (!m_bHaveLength) {
        if (in.len != 0)
            return false;
        text.clear();
        return true;
    }
    return Append(in) && m_wire.size() == m_nExpected &&
           TrovUtil::FromUtf16LE(m_wire.data(), m_wire.size(), text);
}

}  // namespace TrovCore
