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
    m_reply.Reset();
}

bool CGetFileListCommand::DoSubJob2(const Packet& in, Packet& out) {
    if (!m_reply.Receive(in, false)) {
        m_byLastError = GENERAL_ERROR;
        return false;
    }
    out.type = PACKET_DATA;
    out.len = 0;
    out.data = nullptr;
    return true;
}

bool CGetFileListCommand::TakeResult(const Packet& in) {
    // A listing without an announced length is empty: the server ends at once.
    std::string text;
    if (!m_reply.Finish(in, text))
        return false;
    m_strText = std::move(text);
    m_reply.Release();
    return true;
}

}  // namespace TrovCore
