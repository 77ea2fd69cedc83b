// The client side of the folder and box listing: length, parts, and the finished text.
#include "core/command/GetFileListCommand.h"

#include <algorithm>

#include "core/protocol/XmlText.h"
#include "util/log/Logger.h"
#include "util/text/Utf.h"

namespace TrovCore {

void CGetFileListCommand::Begin(const std::string& ip, uint32_t port, uint8_t mode,
                                const std::string& path, int32_t blocking, int32_t retry) {
    m_byMode = mode;
    CPathQueryCommand::Begin(ip, port, path, blocking, retry);
}

void CGetFileListCommand::Clear() {
    m_bHaveLength = false;
    m_nExpected = 0;
    m_wire.clear();
    m_wire.shrink_to_fit();
}

bool CGetFileListCommand::Append(const Packet& in) {
    if (in.len == 0)
        return true;
    if (in.data == nullptr || m_wire.size() + in.len > m_nExpected) {
        TROV_LOG_ERROR("list text longer than announced (%u)", m_nExpected);
        return false;
    }
    m_wire.insert(m_wire.end(), in.data, in.data + in.len);
    return true;
}

bool CGetFileListCommand::DoSubJob2(const Packet& in, Packet& out) {
    if (!m_bHaveLength) {
        CPacketReader r(in);
        uint32_t n = 0;
        if (!r.ReadU32(n) || n > kMaxListTextBytes || (n & 1u) != 0) {
            TROV_LOG_ERROR("list text length refused (%u bytes announced)", n);
            m_byLastError = GENERAL_ERROR;
            return false;
        }
        m_bHaveLength = true;
        m_nExpected = n;
        m_wire.reserve(std::min<uint32_t>(n, 1u << 20));
    } else if (!Append(in)) {
        m_byLastError = GENERAL_ERROR;
        return false;
    }
    out.type = PACKET_DATA;
    out.len = 0;
    out.data = nullptr;
    return true;
}

bool CGetFileListCommand::TakeResult(const Packet& in) {
    if (!m_bHaveLength) {
        // An empty listing: the server announced nothing and ends at once.
        if (in.len != 0)
            return false;
        m_strText.clear();
        return true;
    }
    if (!Append(in) || m_wire.size() != m_nExpected)
        return false;
    std::string text;
    if (!TrovUtil::FromUtf16LE(m_wire.data(), m_wire.size(), text))
        return false;
    m_strText = std::move(text);
    Clear();
    return true;
}

}  // namespace TrovCore
