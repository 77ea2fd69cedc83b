// The command-code table of the server.
#include "core/server/HandlerTable.h"

#include <array>
#include <new>

#include "core/handlers/CheckFileExistHandler.h"
#include "core/handlers/CreateFileHandler.h"
#include "core/handlers/CreateLinkHandler.h"
#include "core/handlers/DeleteFileHandler.h"
#include "core/handlers/GetDiskCapacityHandler.h"
#include "core/handlers/GetFileHandler.h"
#include "core/handlers/GetFileListForCopyHandler.h"
#include "core/handlers/GetFileListHandler.h"
#include "core/handlers/GetFilePropertyHandler.h"
#include "core/handlers/GetFileSystemHandler.h"
#include "core/handlers/GetFileTypeHandler.h"
#include "core/handlers/GetLinkInfoHandler.h"
#include "core/handlers/GetMemberInfoHandler.h"
#include "core/handlers/GetTrovModeChangeTimeHandler.h"
#include "core/handlers/LockFileHandler.h"
#include "core/handlers/PutFileHandler.h"
#include "core/handlers/RenameFileHandler.h"
#include "core/handlers/SearchFileHandler.h"
#include "core/handlers/SendChatMsgHandler.h"
#include "core/protocol/Codes.h"
#include "core/protocol/Packet.h"

namespace TrovCore {

namespace {

// Handlers are added here, one line per command, as they are written.
constexpr std::array<HandlerTableEntry, CMD_LAST> kHandlers = {{
    {CMD_GET_FILE, "CGetFileHandler", []() -> CCommandHandler* { return new CGetFileHandler; }},
    {CMD_PUT_FILE, "CPutFileHandler", []() -> CCommandHandler* { return new CPutFileHandler; }},
    {CMD_GET_FILE_LIST, "CGetFileListHandler",
     []() -> CCommandHandler* { return new CGetFileListHandler; }},
    {CMD_GET_FILE_PROPERTY, "CGetFilePropertyHandler",
     []() -> CCommandHandler* { return new CGetFilePropertyHandler; }},
    {CMD_GET_FILE_LIST_FOR_COPY, "CGetFileListForCopyHandler",
     []() -> CCommandHandler* { return new CGetFileListForCopyHandler; }},
    {CMD_CREATE_FILE, "CCreateFileHandler",
     []() -> CCommandHandler* { return new CCreateFileHandler; }},
    {CMD_CHECK_FILE_EXIST, "CCheckFileExistHandler",
     []() -> CCommandHandler* { return new CCheckFileExistHandler; }},
    {CMD_DELETE_FILE, "CDeleteFileHandler",
     []() -> CCommandHandler* { return new CDeleteFileHandler; }},
    {CMD_RENAME_FILE, "CRenameFileHandler",
     []() -> CCommandHandler* { return new CRenameFileHandler; }},
    {CMD_GET_FILE_TYPE, "CGetFileTypeHandler",
     []() -> CCommandHandler* { return new CGetFileTypeHandler; }},
    {CMD_SEARCH_FILE, "CSearchFileHandler",
     []() -> CCommandHandler* { return new CSearchFileHandler; }},
    {CMD_CREATE_LINK, "CCreateLinkHandler",
     []() -> CCommandHandler* { return new CCreateLinkHandler; }},
    {CMD_GET_MEMBER_INFO, "CGetMemberInfoHandler",
     []() -> CCommandHandler* { return new CGetMemberInfoHandler; }},
    {CMD_SEND_CHAT_MSG, "CSendChatMsgHandler",
     []() -> CCommandHandler* { return new CSendChatMsgHandler; }},
    {CMD_GET_LINK_INFO, "CGetLinkInfoHandler",
     []() -> CCommandHandler* { return new CGetLinkInfoHandler; }},
    {CMD_LOCK_FILE, "CLockFileHandler", []() -> CCommandHandler* { return new CLockFileHandler; }},
    {CMD_GET_TROV_MODE_CHANGE_TIME, "CGetTrovModeChangeTimeHandler",
     []() -> CCommandHandler* { return new CGetTrovModeChangeTimeHandler; }},
    {CMD_GET_FILE_SYSTEM, "CGetFileSystemHandler",
     []() -> CCommandHandler* { return new CGetFileSystemHandler; }},
    {CMD_GET_DISK_CAPACITY, "CGetDiskCapacityHandler",
     []() -> CCommandHandler* { return new CGetDiskCapacityHandler; }},
}};

// Checks at compile time that entry i holds code i + 1, which is the layout FindHandlerEntry's
// direct index depends on. A line moved out of order fails the build. So does a missing line,
// because the array's leftover entries are zero-filled with code 0.
constexpr bool TableInCodeOrder() {
    for (size_t i = 0; i < kHandlers.size(); ++i)
        if (kHandlers[i].code != i + 1)
            return false;
    return true;
}
static_assert(TableInCodeOrder(), "handler table must list codes 1..19 in order");

}  // namespace

const HandlerTableEntry* FindHandlerEntry(uint8_t code) {
    // Rejects code 0 and any code past the table, so the index below stays in 0..CMD_LAST-1.
    if (code < CMD_FIRST || code > CMD_LAST)
        return nullptr;
    // Direct index with no search: code 5 reads kHandlers[4], the CMD_GET_FILE_LIST_FOR_COPY line,
    // and the static_assert guarantees that entry's code is 5.
    return &kHandlers[code - 1];
}

CCommandHandler* CreateHandler(const uint8_t* packet, uint32_t size, const Socket::PeerInfo& peer) {
    // Checking the size first means the command byte is read only from a packet holding a whole
    // header, so packet[2] stays in bounds.
    if (packet == nullptr || size < PACKET_HEADER_SIZE)
        return nullptr;
    const HandlerTableEntry* entry = FindHandlerEntry(packet[2]);
    // An entry without a create function is a command that is not served, so the connection gets
    // no handler.
    if (entry == nullptr || entry->create == nullptr)
        return nullptr;
    CCommandHandler* handler = nullptr;
    // Only allocation failure is turned into null; any other exception thrown by a handler's
    // constructor reaches the caller.
    try {
        handler = entry->create();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // SetPeer copies the peer's IP and local flag, which ResolvePath and the owner checks of the
    // lock table later read.
    if (handler != nullptr)
        handler->SetPeer(peer);
    // The handler was allocated with new and is passed to the caller as a raw pointer.
    return handler;
}

}  // namespace TrovCore
