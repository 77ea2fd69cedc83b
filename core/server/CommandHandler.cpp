// Packet dispatch of the server-side handlers.
#include "core/server/CommandHandler.h"

#include <cstring>

#include "core/server/PathHelpers.h"
#include "util/log/Logger.h"

namespace TrovCore {

// Clearing the reply first leaves its type 0 ("no reply") unless this packet's handler sets one.
// cmd always echoes the handler's own command code.
void CCommandHandler::ParseHeader(const uint8_t* packet, uint32_t size) {
    m_outPacket = Packet{};
    m_outPacket.cmd = m_byCmd;
    if (!ParsePacket(packet, size, m_inPacket)) {
        // Dropping the partly parsed packet keeps fields left from an earlier packet from being
        // dispatched.
        m_inPacket = Packet{};
        m_inPacket.flag1 = 0;  // judged malformed below
    }
}

bool CCommandHandler::HandlePacket(const uint8_t* packet, uint32_t size, Reply& reply) {
    ParseHeader(packet, size);
    if (!m_inPacket.HasMagic()) {
        TROV_LOG_ERROR("%s", "TROV_FLAG1 error");
        return false;
    }
    switch (m_inPacket.type) {
        case PACKET_REQUEST:
            OnRequest();
            break;
        case PACKET_DATA:
            OnData();
            break;
        case PACKET_END:
            OnEnd();
            // Any reply OnEnd builds is never sent, because an end packet always finishes the
            // command.
            return false;
        default:
            return false;
    }
    if (m_outPacket.type == 0)
        return false;  // the handler built no reply: the command ends
    // Catches a subclass that set a length without data, for example a ReplyView of a null buffer.
    if (m_outPacket.len != 0 && m_outPacket.data == nullptr) {
        TROV_LOG_ERROR("%s", "reply without data");
        return false;
    }
    WritePacketHeader(m_outPacket, reply.header);
    // The reply only points at the data. It points into m_pOutData or the viewed buffer, so it
    // stays valid only until the next reply is set.
    reply.data = m_outPacket.data;
    reply.len = m_outPacket.len;
    return true;
}

void CCommandHandler::SetReply(uint8_t type, const void* data, uint32_t len) {
    // Longer data is cut to MAX_CHUNK rather than split; the bytes past it are not part of this
    // reply.
    if (len > MAX_CHUNK)
        len = MAX_CHUNK;
    // Null data gives an empty payload with len 0, whatever len was passed.
    m_pOutData.assign(static_cast<const uint8_t*>(data),
                      static_cast<const uint8_t*>(data) + (data != nullptr ? len : 0));
    m_outPacket.type = type;
    m_outPacket.len = static_cast<uint32_t>(m_pOutData.size());
    m_outPacket.data = m_pOutData.data();
}

void CCommandHandler::ReplyError(uint8_t code) {
    // m_byError keeps the last error code sent on this handler.
    m_byError = code;
    SetReply(PACKET_ERROR, &m_byError, 1);
}

void CCommandHandler::ReplyEnd(const void* data, uint32_t len) {
    SetReply(PACKET_END, data, len);
}

void CCommandHandler::ReplyMore(const void* data, uint32_t len) {
    SetReply(PACKET_DATA, data, len);
}

void CCommandHandler::ReplyView(uint8_t type, const uint8_t* data, uint32_t len) {
    m_outPacket.type = type;
    m_outPacket.len = len > MAX_CHUNK ? MAX_CHUNK : len;
    m_outPacket.data = data;
}

// Uses the local flag set by SetPeer, so the path rules follow the LocalPeer decision made for
// this connection.
uint8_t CCommandHandler::ResolvePath(const std::string& wirePath, CResolvedPath& out) const {
    return ResolveRequestPath(wirePath, m_bLocalPeer, out);
}

}  // namespace TrovCore
