// The client side of creating a file or folder on a member.
#include "core/command/CreateFileCommand.h"

#include "util/log/Logger.h"
#include "util/text/Utf.h"

namespace TrovCore {

void CCreateFileCommand::Begin(const std::string& ip, uint32_t port, int32_t makeUnique,
                               int32_t overwrite, uint8_t kind, uint64_t size,
                               const std::string& path, int32_t blocking, int32_t retry) {
    // Any nonzero flag is sent as the single byte 1, so a makeUnique of 5 goes out as 1 and 0
    // stays 0.
    m_byMakeUnique = makeUnique != 0 ? 1 : 0;
    m_byOverwrite = overwrite != 0 ? 1 : 0;
    m_byKind = kind;
    m_ullSize = size;
    m_strPath = path;
    // The fields are stored before the base Begin, so WriteRequest sends this call's values.
    CRequestCommand::Begin(ip, port, blocking, retry);
}

void CCreateFileCommand::WriteRequest(CPacketWriter& w) {
    w.WriteU8(m_byMakeUnique);
    w.WriteU8(m_byOverwrite);
    w.WriteU8(m_byKind);
    w.WriteU64(m_ullSize);
    w.WriteString(m_strPath, true);
}

bool CCreateFileCommand::DoSubJob3(const Packet& in, Packet& out) {
    std::string text;
    // The reply must be UTF-16LE, so an odd length such as 7 bytes fails before decoding. A failed
    // decode fails the same way.
    if ((in.len & 1u) != 0 || !TrovUtil::FromUtf16LE(in.data, in.len, text)) {
        TROV_LOG_ERROR("create reply malformed (%u bytes)", in.len);
        m_byLastError = GENERAL_ERROR;
        return false;
    }
    // The text is replaced only after a good decode, so a malformed reply leaves the previous text
    // in place.
    m_strText = std::move(text);
    return GenericEnd(out);
}

}  // namespace TrovCore
