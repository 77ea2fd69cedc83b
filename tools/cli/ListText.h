// The list texts members send (folder listings, box listings, search results), printed for
// people or as JSON (app/commands/FileListText.h reads them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/commands/FileListText.h"
#include "tools/cli/Json.h"

namespace TrovCli {

using ListEntry = TrovApp::FileListEntry;

inline bool ParseListText(const std::string& text, std::vector<ListEntry>& out) {
    return TrovApp::ParseFileListText(text, out);
}

// One line per entry ("d" or "-", size, time, name); with nested, the children indented
// below their folder.
std::string FormatEntries(const std::vector<ListEntry>& entries, bool nested);
void EntriesToJson(CJson& j, const std::vector<ListEntry>& entries);

}  // namespace TrovCli
