// The list texts members send (folder listings, box listings, search results): parsed into
// entries, and printed for people or as JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/cli/Json.h"

namespace TrovCli {

struct ListEntry {
    std::string name;
    bool folder = false;
    uint64_t size = 0;
    uint64_t ctime = 0, utime = 0, atime = 0;  // FILETIME, local
    bool hidden = false;
    std::vector<ListEntry> children;
};

// False when the text is not a list text. An empty text is an empty list.
bool ParseListText(const std::string& text, std::vector<ListEntry>& out);

// One line per entry ("d" or "-", size, time, name); with nested, the children indented
// below their folder.
std::string FormatEntries(const std::vector<ListEntry>& entries, bool nested);
void EntriesToJson(CJson& j, const std::vector<ListEntry>& entries);

}  // namespace TrovCli
