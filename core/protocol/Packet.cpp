// Packet header encoding and parsing, and the system-error mapping of result codes.
#include "core/protocol/Packet.h"

#include <cstring>

#include "core/protocol/Codes.h"
#include "util/misc/WinTypes.h"

namespace TrovCore {

void WritePacketHeader(const Packet& packet, uint8_t out[PACKET_HEADER_SIZE]) {
    out[0] = packet.flag1;
    out[1] = packet.flag2;
    out[2] = packet.cmd;
    out[3] = packet.type;
    // Length is stored little-endian, low byte first.
    for (int i = 0; i < 4; ++i)
        out[4 + i] = static_cast<uint8_t>(packet.len >> (8 * i));
}

bool ReadPacketHeader(const uint8_t* bytes, size_t size, Packet& out) {
    // The magic and the type are not checked here; callers use HasMagic.
    if (bytes == nullptr || size < PACKET_HEADER_SIZE)
        return false;
    out.flag1 = bytes[0];
    out.flag2 = bytes[1];
    out.cmd = bytes[2];
    out.type = bytes[3];
    out.len = static_cast<uint32_t>(bytes[4]) | (static_cast<uint32_t>(bytes[5]) << 8) |
              (static_cast<uint32_t>(bytes[6]) << 16) | (static_cast<uint32_t>(bytes[7]) << 24);
    out.data = nullptr;
    return true;
}

bool ParsePacket(const uint8_t* bytes, size_t size, Packet& out) {
    if (!ReadPacketHeader(bytes, size, out))
        return false;
    // ReadPacketHeader has already ensured size is at least 8, so the subtraction cannot wrap.
    // Both MAX_CHUNK and the bytes actually present bound the length.
    if (out.len > MAX_CHUNK || size - PACKET_HEADER_SIZE < out.len)
        return false;
    out.data = bytes + PACKET_HEADER_SIZE;
    return true;
}

std::vector<uint8_t> SerialisePacket(const Packet& packet) {
    // The vector is zero-filled, so a packet with a nonzero len but null data is sent with len
    // zero bytes.
    std::vector<uint8_t> buf(PACKET_HEADER_SIZE + static_cast<size_t>(packet.len));
    WritePacketHeader(packet, buf.data());
    if (packet.len != 0 && packet.data != nullptr)
        std::memcpy(buf.data() + PACKET_HEADER_SIZE, packet.data, packet.len);
    return buf;
}

// ERROR_SUCCESS maps to 0. Any code not listed here, such as a full disk, becomes 1 and never 20.
uint8_t MapSystemError(uint32_t winError) {
    switch (winError) {
        case TrovUtil::ERROR_SUCCESS:
            return SUCCESS;
        case TrovUtil::ERROR_FILE_NOT_FOUND:
        case TrovUtil::ERROR_PATH_NOT_FOUND:
        case TrovUtil::ERROR_INVALID_NAME:
            return NOT_FOUND;
        case TrovUtil::ERROR_ACCESS_DENIED:
            return ACCESS_DENIED;
        case TrovUtil::ERROR_SHARING_VIOLATION:
            return SHARING_VIOLATION;
        case TrovUtil::ERROR_DIR_NOT_EMPTY:
            return FOLDER_NOT_EMPTY;
        case TrovUtil::ERROR_FILENAME_EXCED_RANGE:
            return PATH_TOO_LONG;
        default:
            return GENERAL_ERROR;
    }
}

}  // namespace TrovCore
