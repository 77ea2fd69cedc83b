// The result-code-to-message table.
#include "app/commands/CommandErrorText.h"

#include "core/protocol/Codes.h"
#include "util/text/TextCatalogue.h"

namespace TrovApp {

namespace {
constexpr uint32_t kTextAccessDenied = 10007;
constexpr uint32_t kTextAlreadyExists = 10008;
constexpr uint32_t kTextNotFound = 10009;
constexpr uint32_t kTextFolderNotEmpty = 10010;
constexpr uint32_t kTextCommunication = 10011;
constexpr uint32_t kTextFailed = 10012;
constexpr uint32_t kTextPathTooLong = 10042;
constexpr uint32_t kTextInUse = 10222;
constexpr uint32_t kTextDiskFull = 10224;
constexpr uint32_t kTextSourceChanged = 10950;
}  // namespace

uint32_t CommandErrorTextId(uint32_t code) {
    // Each listed code has a message of its own. Every other code falls to the general failure
    // message, including SUCCESS and any code not named here.
    switch (code) {
        case TrovCore::COMMUNICATION_ERROR:
            return kTextCommunication;
        case TrovCore::NOT_FOUND:
            return kTextNotFound;
        case TrovCore::ACCESS_DENIED:
            return kTextAccessDenied;
        case TrovCore::ALREADY_EXISTS:
            return kTextAlreadyExists;
        case TrovCore::FOLDER_NOT_EMPTY:
            return kTextFolderNotEmpty;
        case TrovCore::PATH_TOO_LONG:
            return kTextPathTooLong;
        case TrovCore::SHARING_VIOLATION:
            return kTextInUse;
        case TrovCore::DISK_FULL:
            return kTextDiskFull;
        // kResultSourceChanged is the program's own code placed beside the protocol codes. It must
        // differ from every protocol case value, or the switch would hold duplicate cases.
        case kResultSourceChanged:
            return kTextSourceChanged;
        default:
            return kTextFailed;
    }
}

std::string CommandErrorText(uint32_t code) {
    // Uses the same number CommandErrorTextId picks and looks it up in the loaded text catalogue.
    return TrovUtil::LoadText(CommandErrorTextId(code));
}

}  // namespace TrovApp
