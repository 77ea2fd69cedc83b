// The receive folder of this PC: where other members deliver the data they send to it. It is
// kept in the settings file (section MISC, DATARECV_PATH_SERVER in USB mode and
// DATARECV_PATH_CLIENT otherwise), its default is the folder _RECVBOX, and the settings
// dialog shows the user's name in place of the default folder.
//
// CheckReceiveFolderText judges what the user typed; CSession::ChangeReceiveFolder applies it.
#pragma once

#include <cstdint>
#include <string>

namespace TrovApp {

struct ReceiveFolderChoice {
    uint32_t textId = 0;     // 0: accepted; else 10221 (not writable) or 10205 (not a full path)
    bool isDefault = false;  // the default folder was chosen
    std::string folder;      // the folder chosen (the default's path for the default)
    bool Ok() const { return textId == 0; }
};

inline constexpr uint32_t kTextRecvNotWritable = 10221;
inline constexpr uint32_t kTextRecvNotFullPath = 10205;

// What the settings dialog's edit shows for the folder: the user's name for the default.
std::string ReceiveFolderShownText(const std::string& folder, const std::string& defaultFolder,
                                   const std::string& userName);

// The user's text (trimmed): the user's name or the default folder's name stand for the
// default; an absolute path is taken when the folder exists and this program can write
// there (a real probe); anything else is refused.
ReceiveFolderChoice CheckReceiveFolderText(const std::string& text, const std::string& userName,
                                           const std::string& defaultFolder);

}  // namespace TrovApp
