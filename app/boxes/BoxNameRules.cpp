// The box-name rules (see BoxNameRules.h).
#include "app/boxes/BoxNameRules.h"

#include <dirent.h>

#include <memory>

#include "core/handlers/PathLimits.h"
#include "shared/Constants.h"
#include "util/text/Utf.h"

namespace TrovApp {

namespace {

// Catalogue numbers of the refusal texts that BoxNameTextId returns; Empty and Reserved share the
// first one.
constexpr uint32_t kTextEnterName = 10150;
constexpr uint32_t kTextRefusedChars = 10093;
constexpr uint32_t kTextPathTooLong = 10042;
constexpr uint32_t kTextBoxExists = 10191;
constexpr uint32_t kTextFolderExists = 10192;
// The limit counts UTF-16 units, not bytes. A name of 100 three-byte UTF-8 characters is 300 bytes
// but only 100 units, so it passes this check.
constexpr size_t kNameLimit = 260;
// CheckBoxName searches for this with find_first_of, which treats the string as a set of
// characters, so any ";" in a name is refused.
constexpr const char* kBoxOrderSeparator = ";";

// Folds only ASCII A to Z. The bytes of multi-byte UTF-8 sequences are above 0x7F and pass through
// unchanged, so accented capitals and their small forms count as different names.
char Fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Another entry of the drive (not the box being renamed) has this name in some case.
bool DriveHasEntry(const std::string& drive, const std::string& name,
                   const std::string& renamedFrom) {
    // The unique_ptr closes the directory on every return, including the early true from inside
    // the loop. When the drive cannot be opened, no entry is found and the name passes this check.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(drive.c_str()), ::closedir);
    if (!dir)
        return false;
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string entry = e->d_name;
        if (entry == "." || entry == "..")
            continue;
        // Skipping the renamed box's own folder lets "Photos" become "photos". The match against
        // renamedFrom is exact, not case-folded.
        if (!renamedFrom.empty() && entry == renamedFrom)
            continue;
        if (SameBoxName(entry, name))
            return true;
    }
    return false;
}

}  // namespace

uint32_t BoxNameTextId(BoxNameVerdict verdict) {
    switch (verdict) {
        case BoxNameVerdict::Empty:
        case BoxNameVerdict::Reserved:
            return kTextEnterName;
        case BoxNameVerdict::InvalidChars:
            return kTextRefusedChars;
        case BoxNameVerdict::TooLong:
            return kTextPathTooLong;
        case BoxNameVerdict::BoxExists:
            return kTextBoxExists;
        case BoxNameVerdict::FolderExists:
            return kTextFolderExists;
        case BoxNameVerdict::Ok:
            break;
    }
    return 0;
}

std::string BoxNameRefusedCharsShown() {
    return std::string(TrovGlobal::INVALID_NAME_CHARS_SHOWN) + " " + kBoxOrderSeparator;
}

// "  Work\t\n" becomes "Work". An all-blank name becomes empty, which CheckBoxName refuses as
// Empty.
std::string TrimBoxName(const std::string& name) {
    size_t begin = 0, end = name.size();
    while (begin < end && IsBlank(name[begin]))
        ++begin;
    while (end > begin && IsBlank(name[end - 1]))
        --end;
    return name.substr(begin, end - begin);
}

bool SameBoxName(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Fold(a[i]) != Fold(b[i]))
            return false;
    }
    return true;
}

// The order of the checks decides the verdict. For example, a reserved name that also holds
// refused characters reports Reserved, and a dot name reports FolderExists before any length
// check.
BoxNameVerdict CheckBoxName(const std::string& name, const BoxNameContext& context) {
    if (name.empty())
        return BoxNameVerdict::Empty;
    for (const std::string& reserved : context.reserved) {
        if (SameBoxName(name, reserved))
            return BoxNameVerdict::Reserved;
    }
    if (name.find_first_of(TrovGlobal::INVALID_NAME_CHARS) != std::string::npos ||
        name.find_first_of(kBoxOrderSeparator) != std::string::npos ||
        name.find('\0') != std::string::npos || !TrovUtil::IsValidUtf8(name)) {
        return BoxNameVerdict::InvalidChars;
    }
    if (name == "." || name == "..")
        return BoxNameVerdict::FolderExists;  // the drive itself and its parent exist
    // The path check runs on drive + name, so the same name can pass on a short drive path and
    // fail on a long one.
    if (TrovUtil::Utf16Length(name) > kNameLimit ||
        TrovCore::ExceedsPathLimit(context.drive + name, true)) {
        return BoxNameVerdict::TooLong;
    }
    // The store's list is checked before the drive, so a box whose folder is missing still blocks
    // its name, as BoxExists.
    for (const std::string& box : context.boxes) {
        if (box != context.renamedFrom && SameBoxName(box, name))
            return BoxNameVerdict::BoxExists;
    }
    if (DriveHasEntry(context.drive, name, context.renamedFrom))
        return BoxNameVerdict::FolderExists;
    return BoxNameVerdict::Ok;
}

}  // namespace TrovApp
