// The command-code table of the server.
#include "core/server/HandlerTable.h"

#include <array>
#include <new>

#include "core/protocol/Codes.h"
#include "core/protocol/Packet.h"

namespace TrovCore {

namespace {

// Handlers are added here, one line per command, as they are written.
constexpr std::array<HandlerTableEntry, CMD_LAST> kHandlers = {{
    {CMD_GET_FILE, "CGetFileHandler", nullptr},
    {CMD_PUT_FILE, "CPutFileHandler", nullptr},
    {CMD_GET_FILE_LIST, "CGetFileListHandler", nullptr},
    {CMD_GET_FILE_PROPERTY, "CGetFilePropertyHandler", nullptr},
    {CMD_GET_FILE_LIST_FOR_COPY, "CGetFileListForCopyHandler", nullptr},
    {CMD_CREATE_FILE, "CCreateFileHandler", nullptr},
    {CMD_CHECK_FILE_EXIST, "CCheckFileExistHandler", nullptr},
    {CMD_DELETE_FILE, "CDeleteFileHandler", nullptr},
    {CMD_RENAME_FILE, "CRenameFileHandler", nullptr},
    {CMD_GET_FILE_TYPE, "CGetFileTypeHandler", nullptr},
    {CMD_SEARCH_FILE, "CSearchFileHandler", nullptr},
    {CMD_CREATE_LINK, "CCreateLinkHandler", nullptr},
    {CMD_GET_MEMBER_INFO, "CGetMemberInfoHandler", nullptr},
    {CMD_SEND_CHAT_MSG, "CSendChatMsgHandler", nullptr},
    {CMD_GET_LINK_INFO, "CGetLinkInfoHandler", nullptr},
    {CMD_LOCK_FILE, "CLockFileHandler", nullptr},
    {CMD_GET_TROV_MODE_CHANGE_TIME, "CGetTrovModeChangeTimeHandler", nullptr},
    {CMD_GET_FILE_SYSTEM, "CGetFileSystemHandler", nullptr},
    {CMD_GET_DISK_CAPACITY, "CGetDiskCapacityHandler", nullptr},
}};

constexpr bool TableInCodeOrder() {
    for (size_t i = 0; i < kHandlers.size(); ++i)
        if (kHandlers[i].code != i + 1)
            return false;
    return true;
}
static_assert(TableInCodeOrder(), "handler table must list codes 1..19 in order");

}  // namespace

const HandlerTableEntry* FindHandlerEntry(uint8_t code) {
    if (code < CMD_FIRST || code > CMD_LAST)
        return nullptr;
    return &kHandlers[code - 1];
}

CCommandHandler* CreateHandler(const uint8_t* packet, uint32_t size, const Socket::PeerInfo& peer) {
    if (packet == nullptr || size < PACKET_HEADER_SIZE)
        return nullptr;
    const HandlerTableEntry* entry = FindHandlerEntry(packet[2]);
    if (entry == nullptr || entry->create == nullptr)
        return nullptr;
    CCommandHandler* handler = nullptr;
    try {
        handler = entry->create();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (handler != nullptr)
        handler->SetPeer(peer);
    return handler;
}

}  // namespace TrovCore
