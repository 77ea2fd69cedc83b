// TrovApp box-name rules: what a new name of a box (a top-level folder of this PC's shared
// drive) must satisfy before a folder is made or renamed for it. The rules: trimmed, not
// empty; none of the nine characters no file name may hold, nor ";" (it separates names in
// the box-order file); valid text of at most 260 UTF-16 units whose folder path stays within
// the folder-path limit; none of the reserved names (the receive folder's display name and
// folder name, the drive's system folder); no box and no other entry of the drive of that
// name, compared without regard to the case of A to Z (the device's disk ignores case).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TrovApp {

// Why a name was refused, with the catalogue number of the text that says so.
enum class BoxNameVerdict {
    Ok,
    Empty,         // 10150
    Reserved,      // 10150: the name edit empties itself on a reserved name
    InvalidChars,  // 10093, followed by the refused characters
    TooLong,       // 10042
    BoxExists,     // 10191
    FolderExists,  // 10192
};

uint32_t BoxNameTextId(BoxNameVerdict verdict);
// The characters a box name may not hold, as shown after text 10093.
std::string BoxNameRefusedCharsShown();

// The trimmed name as the rules take it (spaces, tabs and line breaks at both ends cut).
std::string TrimBoxName(const std::string& name);

struct BoxNameContext {
    std::string drive;                  // the shared drive's root, with a trailing "/"
    std::vector<std::string> reserved;  // names no box may have
    std::vector<std::string> boxes;     // names of the existing boxes
    std::string renamedFrom;            // a rename: the box's current name (may match)
};

// Checks an already trimmed name; FolderExists looks at the drive's entries.
BoxNameVerdict CheckBoxName(const std::string& name, const BoxNameContext& context);

// True when a and b are equal with A to Z folded to a to z.
bool SameBoxName(const std::string& a, const std::string& b);

}  // namespace TrovApp
