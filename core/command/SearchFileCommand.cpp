// The client side of the search: request, length, parts and the finished text.
#include "core/command/SearchFileCommand.h"

#include <algorithm>

#include "core/protocol/XmlText.h"
#include "util/log/Logger.h"
#include "util/text/Utf.h"

namespace TrovCore {

// Both strings are stored before the base Begin, because WriteRequest reads them when the request
// is built.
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

// This drops any partially received reply, so a rerun starts from a fresh announced length.
void CSearchFileCommand::Clear() {
    m_reply.Reset();
}

// Each data part is fed to m_reply, which checks it against the announced length. The empty
// PACKET_DATA answer asks the server for the next part.
bool CSearchFileCommand::DoSubJob2(const Packet& in, Packet& out) {
    if (!m_reply.Receive(in, true)) {
        m_byLastError = GENERAL_ERROR;
        return false;
    }
    out.type = PACKET_DATA;
    out.len = 0;
    out.data = nullptr;
    return true;
}

// m_reply is released on both outcomes, and m_strText changes only on success, so a failed run
// keeps the previous result.
bool CSearchFileCommand::DoSubJob3(const Packet& in, Packet& out) {
    std::string text;
    const bool ok = m_reply.Finish(in, text);  // nothing announced: an empty text
    m_reply.Release();
    if (!ok) {
        TROV_LOG_ERROR("%s", "search result malformed");
        m_byLastError = GENERAL_ERROR;
        return false;
    }
    m_strText = std::move(text);
    return GenericEnd(out);
}

}  // namespace TrovCore
