// The Wi-Fi setup's input rules and the own network's settings.
#include "app/wifi/NetworkInputRules.h"

#include <sys/stat.h>

#include <regex>

#include "shared/Constants.h"
#include "util/config/HomeFolder.h"
#include "util/config/IniFile.h"
#include "util/log/Logger.h"

namespace TrovApp {

namespace {

constexpr const char* kMiscSection = "MISC";
// The settings functions' buffer: longer values are cut, so they fail the rules.
constexpr uint32_t kValueBuffer = 260;

// Each pattern is built on the first call and then reused, so later checks skip compiling the
// expression.
const std::regex& NamePattern() {
    static const std::regex pattern("^[A-Za-z0-9_-]+$");
    return pattern;
}

// Unlike the name pattern this one refuses '_', so "my_net" is a valid name but not a valid pass
// phrase.
const std::regex& PassPhrasePattern() {
    static const std::regex pattern("^[A-Za-z0-9-]+$");
    return pattern;
}

// Upper-case only: a 64-character key containing "a" to "f" fails this pattern.
const std::regex& HexKeyPattern() {
    static const std::regex pattern("^[0-9A-F]+$");
    return pattern;
}

// An empty path selects the default settings file; any other path is used exactly as given.
std::string IniPath(const std::string& iniPath) {
    return iniPath.empty() ? TrovUtil::MiscIniPath() : iniPath;
}

}  // namespace

bool NameCharactersOk(const std::string& text) {
    return !text.empty() && std::regex_match(text, NamePattern());
}

bool PassPhraseCharactersOk(const std::string& text) {
    return !text.empty() && std::regex_match(text, PassPhrasePattern());
}

bool IsValidNetworkName(const std::string& name) {
    // The character rule admits ASCII only, so bytes are characters here.
    return name.size() <= kNetworkNameMaxLength && NameCharactersOk(name);
}

bool IsValidPassPhrase(const std::string& passPhrase) {
    if (passPhrase.size() < kPassPhraseMinLength || passPhrase.size() > kPassPhraseMaxLength ||
        !PassPhraseCharactersOk(passPhrase))
        return false;
    // Lengths 8 to 63 pass on the character rule alone; exactly 64 must also be all hex digits, so
    // 64 'A's pass and 64 'G's fail.
    return passPhrase.size() != kPassPhraseMaxLength ||
           std::regex_match(passPhrase, HexKeyPattern());
}

uint32_t CheckOwnNetworkName(const std::string& name) {
    if (!IsValidNetworkName(name))
        return kTextEnterNetworkName;
    // Only reached for a valid name, so an empty or malformed name always gets 10210, never 10220.
    if (name == TrovGlobal::EASY_NETWORK_SSID_PART)
        return kTextEasyNetworkName;
    return 0;
}

uint32_t CheckPassPhrase(const std::string& passPhrase) {
    return IsValidPassPhrase(passPhrase) ? 0 : kTextPassPhraseRule;
}

std::string FilterEditText(EditRule rule, const std::string& text,
                           const std::string& lastAccepted) {
    // An empty text would fail both character rules, so it is let through to allow the user to
    // clear the edit.
    if (text.empty())
        return text;
    const bool ok = rule == EditRule::Name ? NameCharactersOk(text) : PassPhraseCharactersOk(text);
    // Example: with lastAccepted "net1", typing "net1!" leaves the edit at "net1".
    return ok ? text : lastAccepted;
}

OwnNetwork ReadOwnNetwork(const std::string& iniPath) {
    const std::string path = IniPath(iniPath);
    OwnNetwork n;
    n.name = TrovUtil::CIniFile::GetProfileString(kMiscSection, kKeyOwnNetworkName, "", path,
                                                  kValueBuffer);
    n.passPhrase = TrovUtil::CIniFile::GetProfileString(kMiscSection, kKeyOwnNetworkPassPhrase, "",
                                                        path, kValueBuffer);
    // A stored value that breaks its rule is dropped rather than repaired, so that field of the
    // form starts empty.
    if (CheckOwnNetworkName(n.name) != 0)
        n.name.clear();
    if (!IsValidPassPhrase(n.passPhrase))
        n.passPhrase.clear();
    return n;
}

bool WriteOwnNetwork(const OwnNetwork& network, const std::string& iniPath) {
    const std::string path = IniPath(iniPath);
    // Because && short-circuits, the pass phrase is only written when the name write returned 1.
    const bool ok = TrovUtil::CIniFile::WriteProfileString(kMiscSection, kKeyOwnNetworkName,
                                                           network.name, path) == 1 &&
                    TrovUtil::CIniFile::WriteProfileString(kMiscSection, kKeyOwnNetworkPassPhrase,
                                                           network.passPhrase, path) == 1;
    // The settings file is replaced as a whole on every write: made private again after it.
    if (::chmod(path.c_str(), 0600) != 0 && ok)
        TROV_LOG_ERROR("cannot make %s private to its owner", path.c_str());
    // The result reflects the two writes only; a failing chmod is logged above but does not turn
    // it false.
    if (!ok)
        TROV_LOG_ERROR("the own network could not be written to %s", path.c_str());
    else
        TROV_LOG_INFO("own network set to %s", network.name.c_str());
    return ok;
}

}  // namespace TrovApp
