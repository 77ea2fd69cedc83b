// Reading and writing the data of a packet: little-endian integers at any offset (unaligned)
// and UTF-16LE strings. Requests carry each string followed by a 16-bit zero; a reply that is
// one string carries it without terminator.
//
// CPacketReader never reads past the data it was given: every Read returns false once the
// data runs out, and a string stops at its terminator or at the end of the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/protocol/Packet.h"

namespace TrovCore {

class CPacketReader {
public:
    CPacketReader(const uint8_t* data, size_t len) : m_pData(data), m_nLen(data ? len : 0) {}
    explicit CPacketReader(const Packet& p) : CPacketReader(p.data, p.len) {}

    bool ReadU8(uint8_t& v);
    bool ReadU32(uint32_t& v);
    bool ReadU64(uint64_t& v);
    bool ReadI64(int64_t& v);
    bool ReadBytes(void* out, size_t n);
    // A request string: UTF-16LE up to its 16-bit zero (consumed). Without a terminator the
    // rest of the data is taken only when allowUnterminated is set. Returns false on invalid
    // UTF-16 or when no terminator was found and none may be missing.
    bool ReadString(std::string& utf8, bool allowUnterminated = false);
    // The rest of the data as one reply string without terminator.
    bool ReadRestAsString(std::string& utf8);

    size_t Remaining() const { return m_nLen - m_nPos; }
    size_t Position() const { return m_nPos; }

private:
    const uint8_t* m_pData;
    size_t m_nLen;
    size_t m_nPos = 0;
};

class CPacketWriter {
public:
    void WriteU8(uint8_t v) { m_buf.push_back(v); }
    void WriteU32(uint32_t v);
    void WriteU64(uint64_t v);
    void WriteI64(int64_t v) { WriteU64(static_cast<uint64_t>(v)); }
    void WriteBytes(const void* data, size_t n);
    // UTF-16LE of the text, followed by a 16-bit zero when terminated is set.
    void WriteString(const std::string& utf8, bool terminated = true);

    const std::vector<uint8_t>& Bytes() const { return m_buf; }
    std::vector<uint8_t>& Bytes() { return m_buf; }

private:
    std::vector<uint8_t> m_buf;
};

// Little-endian access at any offset.
uint32_t LoadU32(const uint8_t* p);
uint64_t LoadU64(const uint8_t* p);
void StoreU32(uint8_t* p, uint32_t v);
void StoreU64(uint8_t* p, uint64_t v);

}  // namespace TrovCore
