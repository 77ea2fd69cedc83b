// Reading list texts.
#include "app/commands/FileListText.h"

#include "core/command/ListTextReader.h"

namespace TrovApp {

namespace {

FileListEntry EntryOf(const TrovCore::ListTextItem& item) {
    FileListEntry e;
    e.name.assign(item.name);
    e.folder = item.folder;
    e.size = item.size;
    e.ctime = item.ctime;
    e.utime = item.utime;
    e.atime = item.atime;
    e.hidden = item.hidden;
    e.dir.assign(item.dir);
    return e;
}

// Entries are built in a local vector first, so a text the reader rejects leaves out untouched. An
// accepted text is appended after whatever out already holds.
bool ParseListText(const std::string& text, const char* root, std::vector<FileListEntry>& out) {
    if (text.empty())
        return true;
    std::vector<FileListEntry> entries;
    const bool ok = TrovCore::CListTextReader::Read(
        text, root, [&](const TrovCore::ListTextItem& item) {
            // An item's parent is the last item read one level up.
            std::vector<FileListEntry>* level = &entries;
            // Depth 1 is the top level, and each deeper level goes into the children of the last
            // entry one level up. Example: depths 1, 2, 2, 1 give two top-level entries, the first
            // holding two children.
            for (unsigned d = 1; d < item.depth; ++d)
                level = &level->back().children;
            level->push_back(EntryOf(item));
            return true;
        });
    if (!ok)
        return false;
    // An empty out simply takes the vector whole; otherwise the entries are moved over one by one.
    if (out.empty())
        out = std::move(entries);
    else
        out.insert(out.end(), std::make_move_iterator(entries.begin()),
                   std::make_move_iterator(entries.end()));
    return true;
}

}  // namespace

bool ParseFileListText(const std::string& text, std::vector<FileListEntry>& out) {
    // Only the root element name the reader expects differs between file lists and search results.
    return ParseListText(text, "file_list", out);
}

bool ParseSearchResultText(const std::string& text, std::vector<FileListEntry>& out) {
    return ParseListText(text, "search_result", out);
}

}  // namespace TrovApp
