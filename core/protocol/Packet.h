// TrovCore::Packet: the frame of the peer protocol, and the helpers that turn packets into
// bytes and back.
//
// Every packet is an 8-byte header followed by the data:
//   0 'T' (0x54)  1 'V' (0x56)  2 command code  3 packet type  4..7 data length (LE u32)
// A receiver holds one 65536-byte buffer, so a packet carries at most 65528 data bytes; a
// header announcing more is a communication failure, never a larger read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace TrovCore {

inline constexpr uint8_t TROV_FLAG1 = 0x54;  // 'T'
inline constexpr uint8_t TROV_FLAG2 = 0x56;  // 'V'
inline constexpr uint32_t PACKET_HEADER_SIZE = 8;
inline constexpr uint32_t MAX_PACKET_SIZE = 65536;
inline constexpr uint32_t MAX_CHUNK = 0xFFF8;  // 65528: the largest data part of a packet
inline constexpr uint32_t MAX_BLOCK_SIZE = 4u * 1024u * 1024u;  // largest file block

struct Packet {
    uint8_t flag1 = TROV_FLAG1;
    uint8_t flag2 = TROV_FLAG2;
    uint8_t cmd = 0;
    uint8_t type = 0;
    uint32_t len = 0;
    const uint8_t* data = nullptr;  // len bytes; owned by whoever built or received it

    bool HasMagic() const { return flag1 == TROV_FLAG1 && flag2 == TROV_FLAG2; }
};

// Writes the 8 header bytes of the packet (magic, cmd, type, len).
void WritePacketHeader(const Packet& packet, uint8_t out[PACKET_HEADER_SIZE]);

// Reads a header: copies the four bytes and the length. Returns false when fewer than 8
// bytes are given. The magic is not judged here.
bool ReadPacketHeader(const uint8_t* bytes, size_t size, Packet& out);

// Parses a received packet: the header, with data pointing at byte 8. Returns false when the
// buffer is shorter than the header, the length exceeds MAX_CHUNK, or the buffer does not
// hold all the data the header announces.
bool ParsePacket(const uint8_t* bytes, size_t size, Packet& out);

// Serialises header and data into one new buffer of len + 8 bytes.
std::vector<uint8_t> SerialisePacket(const Packet& packet);

}  // namespace TrovCore
