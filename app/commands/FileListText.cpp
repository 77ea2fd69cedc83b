// Reading list texts.
#include "app/commands/FileListText.h"

#include <pugixml.hpp>

namespace TrovApp {

namespace {
void ReadItems(const pugi::xml_node& parent, std::vector<FileListEntry>& out) {
    for (pugi::xml_node item : parent.children("item")) {
        FileListEntry e;
        e.name = item.attribute("name").value();
        e.folder = item.attribute("type").as_uint() == 1;
        e.size = item.attribute("size").as_ullong();
        e.ctime = item.attribute("ctime").as_ullong();
        e.utime = item.attribute("utime").as_ullong();
        e.atime = item.attribute("atime").as_ullong();
        e.hidden = item.attribute("hidden").as_uint() == 1;
        e.dir = item.attribute("dir").value();
        ReadItems(item, e.children);
        out.push_back(std::move(e));
    }
}

bool ParseListText(const std::string& text, const char* root, std::vector<FileListEntry>& out) {
    if (text.empty())
        return true;
    pugi::xml_document doc;
    if (!doc.load_buffer(text.data(), text.size()))
        return false;
    pugi::xml_node list = doc.child(root);
    if (!list)
        return false;
    ReadItems(list, out);
    return true;
}
}  // namespace

bool ParseFileListText(const std::string& text, std::vector<FileListEntry>& out) {
    return ParseListText(text, "file_list", out);
}

bool ParseSearchResultText(const std::string& text, std::vector<FileListEntry>& out) {
    return ParseListText(text, "search_result", out);
}

}  // namespace TrovApp
