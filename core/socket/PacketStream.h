// Reading and writing whole packets on a connection, shared by the command client and the
// server. A packet is read into a caller's 65536-byte buffer: the 8-byte header, then the
// data it announces. A header announcing more than 65528 data bytes fails the read with
// SOCKERR_FAILED before anything more is received; a header without the magic is returned
// alone (size 8) at once, so its announced body is never waited for.
#pragma once

#include <cstdint>

#include "core/protocol/Packet.h"
#include "core/socket/SocketConnecter.h"

namespace Socket {

// Receives one packet into buffer (MAX_PACKET_SIZE bytes); size gets header + data length.
bool ReadOnePacket(CSocketConnecter& conn, uint8_t* buffer, uint32_t& size,
                   const CancelFlag* cancel);
// Sends header and data of the packet in one call.
bool WriteOnePacket(CSocketConnecter& conn, const TrovCore::Packet& packet,
                    const CancelFlag* cancel);
// Sends a header already written plus its data in one call.
bool WriteOnePacket(CSocketConnecter& conn, const uint8_t header[8], const uint8_t* data,
                    uint32_t len, const CancelFlag* cancel);

}  // namespace Socket
