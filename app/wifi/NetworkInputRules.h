// The input rules of the Wi-Fi setup: which network names and pass phrases are accepted, the
// filter the name and pass-phrase edits apply after every change, and the user's own network
// (name and pass phrase) as kept in the settings file. One place for each rule: the dialogs,
// the start-up question and the connection-method change all check through here.
#pragma once

#include <cstdint>
#include <string>

namespace TrovApp {

// Longest network name accepted, and the longest the name edit lets the user type.
inline constexpr size_t kNetworkNameMaxLength = 30;
inline constexpr int kNetworkNameEditMaxLength = 26;
// Pass phrase: shortest, longest (a 64-character one is a hexadecimal key).
inline constexpr size_t kPassPhraseMinLength = 8;
inline constexpr size_t kPassPhraseMaxLength = 64;
inline constexpr int kPassPhraseEditMaxLength = 64;

// Settings keys of the own network (section "MISC" of Misc.ini).
inline constexpr const char* kKeyOwnNetworkName = "MYNET_SSID";
inline constexpr const char* kKeyOwnNetworkPassPhrase = "MYNET_PASSWORD";

// Catalogue numbers of the checks' refusals.
inline constexpr uint32_t kTextEnterNetworkName = 10210;
inline constexpr uint32_t kTextPassPhraseRule = 10211;
inline constexpr uint32_t kTextEnterPassPhrase = 10216;
inline constexpr uint32_t kTextChooseNetwork = 10217;
inline constexpr uint32_t kTextEasyNetworkName = 10220;

// Character rules: a name of letters, digits, '-' and '_'; a pass phrase of letters, digits
// and '-'. Both false for an empty text.
bool NameCharactersOk(const std::string& text);
bool PassPhraseCharactersOk(const std::string& text);

// A network name: 1 to 30 characters of the name's character rule.
bool IsValidNetworkName(const std::string& name);
// A pass phrase: 8 to 64 characters of its character rule; one of exactly 64 characters only
// of the digits and the upper-case letters A to F.
bool IsValidPassPhrase(const std::string& passPhrase);

// The checks of the own-network form, in the order the user is told: 0 when accepted, else
// the catalogue number of the refusal (10210 empty or not a name, 10220 the easy network's
// name, 10211 the pass phrase).
uint32_t CheckOwnNetworkName(const std::string& name);
uint32_t CheckPassPhrase(const std::string& passPhrase);

// The edit filter: what an edit keeps after its text changed to 'text'. A non-empty text that
// breaks the character rule gives way to the last accepted text.
enum class EditRule { Name, PassPhrase };
std::string FilterEditText(EditRule rule, const std::string& text, const std::string& lastAccepted);

// The user's own network. Read: each value only when it satisfies its rule (the name also
// must not be the easy network's), else empty. Write: both keys; the settings file is then
// readable by its owner only, since it holds the pass phrase. 'iniPath' empty: Misc.ini of
// the calling thread's home folder. Neither ever logs the pass phrase.
struct OwnNetwork {
    std::string name;
    std::string passPhrase;
};
OwnNetwork ReadOwnNetwork(const std::string& iniPath = {});
bool WriteOwnNetwork(const OwnNetwork& network, const std::string& iniPath = {});

}  // namespace TrovApp
