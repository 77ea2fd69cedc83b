// The list texts members send (a folder's entries, the boxes, search results) parsed into
// entries: the one reader the windows and the command-line client share.
//   <file_list><item name="…" type="1|2" size="…" ctime="…" utime="…" atime="…" hidden="0|1">
//   (children of a folder nested as items) </file_list>; type 1 is a folder.
// Search results: <search_result><item … dir="folder\"/>…</search_result>, dir being the
// folder that holds the match (with a trailing separator).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TrovApp {

struct FileListEntry {
    std::string name;
    bool folder = false;
    uint64_t size = 0;
    uint64_t ctime = 0, utime = 0, atime = 0;  // FILETIME, the member's local time
    bool hidden = false;
    std::string dir;  // search results: the folder holding the entry, with its separator
    std::vector<FileListEntry> children;
};

// False when the text is not a list text. An empty text is an empty list.
bool ParseFileListText(const std::string& text, std::vector<FileListEntry>& out);
// The same for a search result text.
bool ParseSearchResultText(const std::string& text, std::vector<FileListEntry>& out);

}  // namespace TrovApp
