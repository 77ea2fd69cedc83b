// Judging the receive folder the user typed.
#include "app/send/ReceiveFolder.h"

#include "shared/Constants.h"
#include "util/misc/Misc.h"

namespace TrovApp {

namespace {
// Only spaces and tabs are trimmed, at both ends. An all-blank text gives "".
std::string Trimmed(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    const size_t last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

std::string WithoutTrailingSlash(std::string path) {
    // A lone "/" is kept. For example, "/data//" becomes "/data", while "/" stays "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}
}  // namespace

std::string ReceiveFolderShownText(const std::string& folder, const std::string& defaultFolder,
                                   const std::string& userName) {
    // Trailing slashes are ignored on both sides, so "/a/b/" is shown as the user's name when the
    // default is "/a/b".
    return WithoutTrailingSlash(folder) == WithoutTrailingSlash(defaultFolder) ? userName : folder;
}

ReceiveFolderChoice CheckReceiveFolderText(const std::string& text, const std::string& userName,
                                           const std::string& defaultFolder) {
    ReceiveFolderChoice choice;
    const std::string t = Trimmed(text);
    // An empty userName matches nothing. Blank text therefore falls through to the full-path check
    // and is refused there.
    if ((!userName.empty() && t == userName) || t == TrovGlobal::RECV_FOLDER_NAME) {
        choice.isDefault = true;
        choice.folder = defaultFolder;
        return choice;
    }
    if (t.empty() || t[0] != '/') {
        choice.textId = kTextRecvNotFullPath;
        return choice;
    }
    // Only a result of exactly 1 accepts the folder; any other value is refused as not writable.
    if (TrovUtil::CMisc::HaveDirWrittenRight(t) != 1) {
        choice.textId = kTextRecvNotWritable;
        return choice;
    }
    choice.folder = WithoutTrailingSlash(t);
    return choice;
}

}  // namespace TrovApp
