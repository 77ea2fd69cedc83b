// Part names of copies: making one, recognising one, and which final name it belongs to.
#include "core/handlers/PartName.h"

#include <random>

namespace TrovCore {

namespace {
constexpr std::string_view kMark = ".quillora-part-";
constexpr size_t kRandom = 6;
constexpr size_t kNameMax = 255;  // bytes of one name on the file systems a drive uses
constexpr char kReplaces = 'R';

bool IsLowerAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
}

// finalName cut so that the part name fits into one name, never inside a UTF-8 character.
std::string Stem(const std::string& finalName) {
    const size_t room = kNameMax - 1 - kMark.size() - kRandom;
    if (finalName.size() <= room)
        return finalName;
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(finalName[cut]) & 0xC0) == 0x80)
        --cut;
    return finalName.substr(0, cut);
}
}  // namespace

std::string MakePartName(const std::string& finalName, bool replaces) {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
    std::string tail;
    for (size_t i = 0; i < kRandom; ++i)
        tail += kAlphabet[pick(random)];
    if (replaces)
        tail[0] = kReplaces;
    return "." + Stem(finalName) + std::string(kMark) + tail;
}

bool IsPartName(std::string_view name, std::string* stem, bool* replaces) {
    if (name.size() < 1 + 1 + kMark.size() + kRandom || name.front() != '.')
        return false;
    const size_t mark = name.size() - kRandom - kMark.size();
    if (name.substr(mark, kMark.size()) != kMark)
        return false;
    const std::string_view tail = name.substr(mark + kMark.size());
    for (size_t i = 0; i < tail.size(); ++i) {
        if (!IsLowerAlnum(tail[i]) && !(i == 0 && tail[i] == kReplaces))
            return false;
    }
    if (stem != nullptr)
        stem->assign(name.substr(1, mark - 1));
    if (replaces != nullptr)
        *replaces = tail[0] == kReplaces;
    return true;
}

bool IsPartNameFor(std::string_view partName, const std::string& finalName, bool* replaces) {
    std::string stem;
    return IsPartName(partName, &stem, replaces) && !finalName.empty() && stem == Stem(finalName);
}

}  // namespace TrovCore
