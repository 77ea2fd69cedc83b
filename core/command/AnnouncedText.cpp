// Receiving a length-announced reply text.
#include "core/command/AnnouncedText.h"

#include <algorithm>

#include "core/protocol/PacketData.h"
#include "core/protocol/XmlText.h"
#include "util/log/Logger.h"

namespace TrovCore {

// Release clears the length, the counts, the decoder and both strings first, so a restarted sink
// never sees stretches from the lost attempt.
void CAnnouncedText::Reset() {
    Release();
    if (m_pSink != nullptr)
        m_pSink->Restart();
}

void CAnnouncedText::Release() {
    m_bHaveLength = false;
    m_nExpected = 0;
    m_nReceived = 0;
    m_decoder.Reset();
    // Swapping with an empty string frees the capacity, which clear() would keep; a text reserved
    // up to 64 MiB is given back here.
    std::string().swap(m_text);
    std::string().swap(m_piece);
}

bool CAnnouncedText::Announce(const Packet& in, bool exactLength) {
    CPacketReader r(in);
    uint32_t n = 0;
    // Nothing is stored until the length passes: with exactLength the part must be exactly 4
    // bytes, and the length must be even (two bytes per UTF-16LE unit) and at most
    // kMaxListTextBytes; for example 7 is refused and 8 is accepted.
    if ((exactLength && in.len != 4) || !r.ReadU32(n) || n > kMaxListTextBytes || (n & 1u) != 0) {
        TROV_LOG_ERROR("reply text length refused (%u bytes announced)", n);
        return false;
    }
    m_bHaveLength = true;
    m_nExpected = n;
    // Mostly ASCII: about one UTF-8 byte per unit. Reserved up to a bound only, so that a
    // length announced without the text behind it costs little.
    if (m_pSink == nullptr)
        m_text.reserve(std::min<uint32_t>(n / 2, 64u << 20));
    return true;
}

bool CAnnouncedText::Take(const uint8_t* data, uint32_t len) {
    if (m_pSink == nullptr)
        return m_decoder.Feed(data, len, m_text);
    // m_piece is emptied for each part, so the sink gets only this part's decoded text; a part
    // that decodes to nothing is not passed on.
    m_piece.clear();
    return m_decoder.Feed(data, len, m_piece) && (m_piece.empty() || m_pSink->Feed(m_piece));
}

bool CAnnouncedText::Append(const Packet& in) {
    if (in.len == 0)
        return true;
    // Before an announcement m_nExpected is 0, so any non-empty part is refused; with 10 expected
    // and 6 received, a 5-byte part is refused and a 4-byte one accepted.
    if (in.data == nullptr || in.len > m_nExpected - m_nReceived) {
        TROV_LOG_ERROR("reply text longer than announced (%u)", m_nExpected);
        return false;
    }
    m_nReceived += in.len;
    if (!Take(in.data, in.len)) {
        TROV_LOG_ERROR("%s", "reply text cannot be read");
        return false;
    }
    return true;
}

bool CAnnouncedText::Finish(const Packet& in, std::string& text) {
    text.clear();
    if (!m_bHaveLength) {
        if (in.len != 0)
            return false;
        return m_pSink == nullptr || m_pSink->Finish();
    }
    // An empty final part passes Append; then the wire byte count must equal the announcement
    // exactly, and the decoder's Finish must accept what it still holds.
    if (!Append(in) || m_nReceived != m_nExpected || !m_decoder.Finish())
        return false;
    if (m_pSink != nullptr)
        return m_pSink->Finish();
    text = std::move(m_text);
    return true;
}

}  // namespace TrovCore
