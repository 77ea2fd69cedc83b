// The request and the final-packet reaction shared by the path queries.
#include "core/command/PathQueryCommand.h"

#include <cstring>

#include "util/log/Logger.h"
#include "util/text/Utf.h"

namespace TrovCore {

// The path is stored before the base Begin runs, because DoSubJob1 reads m_strPath when it builds
// the request.
void CPathQueryCommand::Begin(const std::string& ip, uint32_t port, const std::string& path,
                              int32_t blocking, int32_t retry) {
    m_strPath = path;
    CCommand::Begin(ip, port, blocking, retry);
}

// The request data is the subclass prefix (nothing by default, the mode byte for the listing),
// followed by the path string, sent under this command's code.
bool CPathQueryCommand::DoSubJob1(Packet& out) {
    CPacketWriter w;
    WritePrefix(w);
    w.WriteString(m_strPath, true);
    return SetRequest(m_byCmdCode, w, out);
}

bool CPathQueryCommand::DoSubJob3(const Packet& in, Packet& out) {
    // Only TakeResult replaces the subclass's results. A rejected packet therefore leaves the
    // previous values visible.
    if (!TakeResult(in)) {
        TROV_LOG_ERROR("malformed answer to command %u (%u bytes)", m_byCmdCode, in.len);
        m_byLastError = GENERAL_ERROR;
        return false;
    }
    return GenericEnd(out);
}

// A text that already fits is returned as given, with no UTF-16 round trip. Example: maxUnits 3
// with the units a, b, high surrogate, low surrogate gives keep 3, then 2, so the result is "ab".
// maxUnits 0 gives "".
std::string LimitUtf16Units(const std::string& utf8, size_t maxUnits) {
    std::u16string units = TrovUtil::ToUtf16(utf8);
    if (units.size() <= maxUnits)
        return utf8;
    size_t keep = maxUnits;
    if (keep > 0 && units[keep - 1] >= 0xD800 && units[keep - 1] <= 0xDBFF)
        --keep;  // never split a surrogate pair
    units.resize(keep);
    return TrovUtil::ToUtf8(units);
}

}  // namespace TrovCore
