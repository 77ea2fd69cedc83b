// Whole-packet reads and writes over a connection.
#include "core/socket/PacketStream.h"

#include "util/log/Logger.h"

namespace Socket {

// Fills buffer with the header and then the body right after it. size is set to 0 first and only
// set again on success, so after any failure the caller never sees a partial size; the reason is
// left in conn's error.
bool ReadOnePacket(CSocketConnecter& conn, uint8_t* buffer, uint32_t& size,
                   const CancelFlag* cancel) {
    size = 0;
    if (!conn.Receive(TrovCore::PACKET_HEADER_SIZE, buffer, cancel))
        return false;
    TrovCore::Packet header;
    TrovCore::ReadPacketHeader(buffer, TrovCore::PACKET_HEADER_SIZE, header);
    if (!header.HasMagic()) {
        // Not our protocol: whatever length it announces is never waited for. The caller
        // gets the header alone and judges it.
        size = TrovCore::PACKET_HEADER_SIZE;
        return true;
    }
    // Checked before the body is received, so at most header plus MAX_CHUNK bytes are ever written
    // into the caller's buffer.
    if (header.len > TrovCore::MAX_CHUNK) {
        conn.SetError(SOCKERR_FAILED);
        TROV_LOG_ERROR("%s: %u", "packet length over the limit", header.len);
        return false;
    }
    // A header-only packet skips the second Receive, which would otherwise fail with
    // SOCKERR_CANCELLED if the cancel flag had been set meanwhile.
    if (header.len != 0 && !conn.Receive(header.len, buffer + TrovCore::PACKET_HEADER_SIZE, cancel))
        return false;
    size = TrovCore::PACKET_HEADER_SIZE + header.len;
    return true;
}

bool WriteOnePacket(CSocketConnecter& conn, const uint8_t header[8], const uint8_t* data,
                    uint32_t len, const CancelFlag* cancel) {
    // Refused before anything is sent, so a header never goes out without the body it announces.
    if (len != 0 && data == nullptr) {
        conn.SetError(SOCKERR_FAILED);
        TROV_LOG_ERROR("%s", "packet without its data");
        return false;
    }
    iovec iov[2];
    iov[0].iov_base = const_cast<uint8_t*>(header);
    iov[0].iov_len = TrovCore::PACKET_HEADER_SIZE;
    iov[1].iov_base = const_cast<uint8_t*>(data);
    iov[1].iov_len = len;
    // With len 0 only the header buffer is passed, so data may then be null.
    return conn.SendV(iov, len != 0 ? 2 : 1, cancel);
}

bool WriteOnePacket(CSocketConnecter& conn, const TrovCore::Packet& packet,
                    const CancelFlag* cancel) {
    uint8_t header[TrovCore::PACKET_HEADER_SIZE];
    TrovCore::WritePacketHeader(packet, header);
    return WriteOnePacket(conn, header, packet.data, packet.len, cancel);
}

}  // namespace Socket
