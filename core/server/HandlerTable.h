// The one table from command codes to server-side handlers, and the factory the server uses
// on the first packet of every connection.
#pragma once

#include <cstdint>

#include "core/server/CommandHandler.h"
#include "core/socket/SocketServer.h"

namespace TrovCore {

struct HandlerTableEntry {
    uint8_t code;
    const char* name;              // the handler class
    CCommandHandler* (*create)();  // null while the command is not served
};

// The entry of a code, or null for code 0 and codes above the last command.
const HandlerTableEntry* FindHandlerEntry(uint8_t code);

// Creates the handler for the command byte (offset 2) of the first packet and gives it the
// peer. Null for unknown codes, codes without a handler, a packet shorter than its header,
// and a failed allocation. Magic and type are judged by the handler.
CCommandHandler* CreateHandler(const uint8_t* packet, uint32_t size, const Socket::PeerInfo& peer);

}  // namespace TrovCore
