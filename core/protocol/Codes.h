// The numbers both ends of the peer protocol agree on: packet types, command codes and the
// one-byte result codes of a command.
#pragma once

#include <cstdint>

namespace TrovCore {

// Packet types (header byte 3).
enum PacketType : uint8_t {
    PACKET_REQUEST = 1,  // client: first packet of a command
    PACKET_DATA = 2,     // server: more follows; client: go on
    PACKET_END = 3,      // server: last part; client: the command is over
    PACKET_ERROR = 9,    // server: the command failed, data = one result byte
};

// Command codes (header byte 2). The server's reply carries the code it serves.
enum CommandCode : uint8_t {
    CMD_GET_FILE = 1,
    CMD_PUT_FILE = 2,
    CMD_GET_FILE_LIST = 3,
    CMD_GET_FILE_PROPERTY = 4,
    CMD_GET_FILE_LIST_FOR_COPY = 5,
    CMD_CREATE_FILE = 6,
    CMD_CHECK_FILE_EXIST = 7,
    CMD_DELETE_FILE = 8,
    CMD_RENAME_FILE = 9,
    CMD_GET_FILE_TYPE = 10,
    CMD_SEARCH_FILE = 11,
    CMD_CREATE_LINK = 12,
    CMD_GET_MEMBER_INFO = 13,
    CMD_SEND_CHAT_MSG = 14,
    CMD_GET_LINK_INFO = 15,
    CMD_LOCK_FILE = 16,
    CMD_GET_TROV_MODE_CHANGE_TIME = 17,
    CMD_GET_FILE_SYSTEM = 18,
    CMD_GET_DISK_CAPACITY = 19,
};
inline constexpr uint8_t CMD_FIRST = CMD_GET_FILE;
inline constexpr uint8_t CMD_LAST = CMD_GET_DISK_CAPACITY;

// Result codes. "wire" codes travel as the data byte of a PACKET_ERROR.
enum ErrorCode : uint8_t {
    SUCCESS = 0,              // completed, or cancelled
    GENERAL_ERROR = 1,        // wire and client
    COMMUNICATION_ERROR = 2,  // client: no connection, or it failed
    NOT_FOUND = 3,            // wire: missing path or invalid name
    ACCESS_DENIED = 4,        // wire and client
    ALREADY_EXISTS = 5,       // wire
    NAME_IS_FOLDER = 6,       // wire
    NOT_A_FOLDER = 7,         // wire
    CANCELLED = 8,            // client; becomes 0 before the job ends
    OUT_OF_MEMORY = 9,        // client
    FOLDER_NOT_EMPTY = 16,    // wire
    WRONG_RECIPIENT = 17,     // wire
    PATH_TOO_LONG = 18,       // wire
    SHARING_VIOLATION = 19,   // wire and client
    DISK_FULL = 20,           // wire
};

// The recurring mapping of a file-system error (the Windows-style codes of util/misc/
// WinTypes.h) to a result code: not found or invalid name 3, access denied 4, sharing
// violation 19, folder not empty 16, name too long 18, anything else 1.
uint8_t MapSystemError(uint32_t winError);

}  // namespace TrovCore
