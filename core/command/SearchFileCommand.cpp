// The client side of the search: request, length, parts and the finished text.
#include "core/command/SearchFileCommand.h"

#include <algorithm>

#include "core/protocol/XmlText.h"
#include "util/log/Logger.h"
#include "util/text/Utf.h"

namespace TrovCore {

void CSearchFileCommand::Begin(const std::string& ip, uint32_t port, const std::string& folder,
                               const std::string& query, int32_t blocking, int32_t retry) {
    m_strFolder = folder;
    m_strQuery = query;
    CRequestCommand::Begin(ip, port, blocking, retry);
}

void CSearchFileCommand::WriteRequest(CPacketWriter& w) {
    w.WriteString(m_strFolder, true);
    w.WriteString(m_strQuery, true);
}

void CSearchFileCommand::Clear() {
    m_bHaveLength = false;
    m_nExpected = 0;
    m_wire.clear();
    m_wire.shrink_to_fit();
}

bool CSearchFileCommand::Append(const Packet& in) {
    if (in.len == 0)
        return true;
    if (in.data == nullptr || m_wire.size() + in.len > m_nExpected) {
        TROV_LOG_ERROR("search result longer than announced (%u)", m_nExpected);
        return false;
    }
    m_wire.insert(m_wire.end(), in.data, in.data + in.len);
    return true;
}

bool CSearchFileCommand::DoSubJob2(const Packet& in, Packet& out) {
    if (!m_bHaveLength) {
        CPacketReader r(in);
        uint32_t n = 0;
        if (in.len != 4 || !r.ReadU32(n) || n > kMaxListTextBytes || (n & 1u) != 0) {
            TROV_LOG_ERROR("search result length refused (%u bytes announced)", n);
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

bool CSearchFileCommand::DoSubJob3(const Packet& in, Packet& out) {
    std::string text;
    bool ok = true;
    if (!m_bHaveLength) {
        ok = in.len == 0;  // nothing announced: an empty text
    } else {
        ok = Append(in) && m_wire.size() == m_nExpected &&
             TrovUtil::FromUtf16LE(m_wire.data(), m_wire.size(), text);
    }
    Clear();
    if (!ok) {
        TROV_LOG_ERROR("%s", "search result malformed");
        m_byLastError = GENERAL_ERROR;
        return false;
    }
    m_strText = std::move(text);
    return GenericEnd(out);
}

}  // namespace TrovCore
