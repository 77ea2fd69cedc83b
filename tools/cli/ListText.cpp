// Parsing and printing list texts.
#include "tools/cli/ListText.h"

#include <cstdio>

#include <pugixml.hpp>

#include "tools/cli/CliContext.h"

namespace TrovCli {

namespace {

void ReadItems(const pugi::xml_node& parent, std::vector<ListEntry>& out) {
    for (pugi::xml_node item : parent.children("item")) {
        ListEntry e;
        e.name = item.attribute("name").value();
        e.folder = item.attribute("type").as_uint() == 1;
        e.size = item.attribute("size").as_ullong();
        e.ctime = item.attribute("ctime").as_ullong();
        e.utime = item.attribute("utime").as_ullong();
        e.atime = item.attribute("atime").as_ullong();
        e.hidden = item.attribute("hidden").as_uint() == 1;
        ReadItems(item, e.children);
        out.push_back(std::move(e));
    }
}

void Format(const std::vector<ListEntry>& entries, bool nested, int depth, std::string& out) {
    for (const ListEntry& e : entries) {
        char line[128];
        snprintf(line, sizeof line, "%c%c %12s  %s  ", e.folder ? 'd' : '-', e.hidden ? 'h' : ' ',
                 e.folder ? "" : HumanSize(e.size).c_str(), HumanTime(e.utime).c_str());
        out += std::string(static_cast<size_t>(depth) * 2, ' ') + line + e.name +
               (e.folder ? "/" : "") + "\n";
        if (nested)
            Format(e.children, nested, depth + 1, out);
    }
}

}  // namespace

bool ParseListText(const std::string& text, std::vector<ListEntry>& out) {
    if (text.empty())
        return true;
    pugi::xml_document doc;
    if (!doc.load_buffer(text.data(), text.size()))
        return false;
    pugi::xml_node list = doc.child("file_list");
    if (!list)
        return false;
    ReadItems(list, out);
    return true;
}

std::string FormatEntries(const std::vector<ListEntry>& entries, bool nested) {
    std::string out;
    Format(entries, nested, 0, out);
    return out;
}

void EntriesToJson(CJson& j, const std::vector<ListEntry>& entries) {
    j.BeginArray();
    for (const ListEntry& e : entries) {
        j.BeginObject()
            .Field("name", e.name)
            .Field("type", e.folder ? "folder" : "file")
            .Field("size", e.size)
            .FileTimeField("ctime", e.ctime)
            .FileTimeField("utime", e.utime)
            .FileTimeField("atime", e.atime)
            .Field("hidden", e.hidden);
        if (e.folder) {
            j.Key("children");
            EntriesToJson(j, e.children);
        }
        j.EndObject();
    }
    j.EndArray();
}

}  // namespace TrovCli
