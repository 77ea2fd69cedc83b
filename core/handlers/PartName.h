// The hidden name a copy writes a file under until its last block has arrived:
// ".NAME.quillora-part-XXXXXX" in the target's own folder, where XXXXXX are six random
// letters or digits. A part file whose six characters begin with "R" was made for a copy
// that replaces an existing NAME: renamed to NAME it takes that file's place in one step.
// Any other part file is renamed only to a free name. A name too long for the file system
// keeps only the start of NAME (cut on a character boundary).
#pragma once

#include <string>
#include <string_view>

namespace TrovCore {

// The part name for a file called finalName; replaces marks a copy that replaces finalName.
std::string MakePartName(const std::string& finalName, bool replaces);

// True when name has the part-name form; stem (optional) receives the NAME it carries and
// replaces (optional) whether it was made for a replacing copy.
bool IsPartName(std::string_view name, std::string* stem = nullptr, bool* replaces = nullptr);

// True when partName is a part name made for finalName (its NAME, cut as MakePartName cuts).
bool IsPartNameFor(std::string_view partName, const std::string& finalName, bool* replaces);

}  // namespace TrovCore
