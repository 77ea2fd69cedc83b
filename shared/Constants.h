// Constants compiled into every module of the program.
#pragma once

#include <cstdint>

namespace TrovGlobal {

// The TCP port of the peer protocol on every member.
inline constexpr uint16_t PROTOCOL_PORT = 10101;
// The loopback address under which every PC reaches its own server.
inline constexpr const char* LOCAL_HOST_IP = "127.0.0.1";

// Characters a file name may not contain, and the same list as shown to the user.
inline constexpr const char* INVALID_NAME_CHARS = "\\/:*?\"<>|";
inline constexpr const char* INVALID_NAME_CHARS_SHOWN = "\\ / : * ? \" < > |";

// The receive folder's name.
inline constexpr const char* RECV_FOLDER_NAME = "_RECVBOX";
// The hidden system folder at the root of the shared drive (box and box-order stores).
inline constexpr const char* SYSTEM_FOLDER_NAME = "Quillora System";

// Easy-network SSIDs of the device and their common part.
inline constexpr const char* EASY_NETWORK_SSID_W = "W_Quillora_easy_network";
inline constexpr const char* EASY_NETWORK_SSID_L = "L_Quillora_easy_network";
inline constexpr const char* EASY_NETWORK_SSID_P = "P.App_Quillora_easy_network";
inline constexpr const char* EASY_NETWORK_SSID_PART = "Quillora_easy_network";

// The device's USB disk identifier.
inline constexpr const char* USB_DISK_ID = "VID_13FE&PID_3E00";

// Clipboard and drag-and-drop formats.
inline constexpr const char* CLIPBOARD_FORMAT = "TROV_ClipboardFormat";
inline constexpr const char* PREFERRED_DROP_EFFECT = "Preferred DropEffect";

}  // namespace TrovGlobal
