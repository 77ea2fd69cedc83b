// Bounded readers and writers of packet data.
#include "core/protocol/PacketData.h"

#include <cstring>

#include "util/text/Utf.h"

namespace TrovCore {

// Assembles bytes one at a time, so p needs no alignment.
uint32_t LoadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t LoadU64(const uint8_t* p) {
    return static_cast<uint64_t>(LoadU32(p)) | (static_cast<uint64_t>(LoadU32(p + 4)) << 32);
}

void StoreU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void StoreU64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Every reader checks Remaining first and leaves the position unchanged when it returns false.
bool CPacketReader::ReadU8(uint8_t& v) {
    if (Remaining() < 1)
        return false;
    v = m_pData[m_nPos++];
    return true;
}

bool CPacketReader::ReadU32(uint32_t& v) {
    if (Remaining() < 4)
        return false;
    v = LoadU32(m_pData + m_nPos);
    m_nPos += 4;
    return true;
}

bool CPacketReader::ReadU64(uint64_t& v) {
    if (Remaining() < 8)
        return false;
    v = LoadU64(m_pData + m_nPos);
    m_nPos += 8;
    return true;
}

bool CPacketReader::ReadI64(int64_t& v) {
    uint64_t u = 0;
    if (!ReadU64(u))
        return false;
    v = static_cast<int64_t>(u);
    return true;
}

bool CPacketReader::ReadBytes(void* out, size_t n) {
    if (Remaining() < n)
        return false;
    if (n != 0)
        std::memcpy(out, m_pData + m_nPos, n);
    m_nPos += n;
    return true;
}

// Scans from the current position in 2-byte steps, so a zero unit is found only at an even offset
// from it. A single trailing odd byte can never start a terminator.
bool CPacketReader::ReadString(std::string& utf8, bool allowUnterminated) {
    size_t end = m_nPos;
    bool terminated = false;
    while (end + 1 < m_nLen) {
        if (m_pData[end] == 0 && m_pData[end + 1] == 0) {
            terminated = true;
            break;
        }
        end += 2;
    }
    if (!terminated && !allowUnterminated)
        return false;
    // An unterminated string takes the rest of the data rounded down to even. For example, 7
    // remaining bytes give 3 units, and the odd byte is dropped.
    if (!terminated)
        end = m_nPos + (Remaining() & ~static_cast<size_t>(1));
    std::u16string units;
    units.reserve((end - m_nPos) / 2);
    for (size_t i = m_nPos; i + 2 <= end; i += 2)
        units.push_back(static_cast<char16_t>(m_pData[i] | (m_pData[i + 1] << 8)));
    // On invalid UTF-16 the position is not moved, so the caller can still see where parsing
    // stopped.
    if (!TrovUtil::Utf16ToUtf8(units, utf8))
        return false;
    // Skips the 2-byte terminator, or consumes everything, including a dropped odd byte.
    m_nPos = terminated ? end + 2 : m_nLen;
    return true;
}

bool CPacketReader::ReadRestAsString(std::string& utf8) {
    std::u16string units;
    // An odd final byte is ignored but still consumed, because the position is set to the end
    // below.
    size_t n = Remaining() / 2;
    units.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = m_pData + m_nPos + 2 * i;
        units.push_back(static_cast<char16_t>(p[0] | (p[1] << 8)));
    }
    if (!TrovUtil::Utf16ToUtf8(units, utf8))
        return false;
    m_nPos = m_nLen;
    return true;
}

void CPacketWriter::WriteU32(uint32_t v) {
    uint8_t b[4];
    StoreU32(b, v);
    WriteBytes(b, 4);
}

void CPacketWriter::WriteU64(uint64_t v) {
    uint8_t b[8];
    StoreU64(b, v);
    WriteBytes(b, 8);
}

// Appends without any size limit; keeping a packet within MAX_CHUNK is left to the caller.
void CPacketWriter::WriteBytes(const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    m_buf.insert(m_buf.end(), p, p + n);
}

void CPacketWriter::WriteString(const std::string& utf8, bool terminated) {
    std::string le = TrovUtil::ToUtf16LE(utf8, terminated);
    m_buf.insert(m_buf.end(), le.begin(), le.end());
}

}  // namespace TrovCore
