// Parsing and printing list texts.
#include "tools/cli/ListText.h"

#include <cstdio>

#include "tools/cli/CliContext.h"

namespace TrovCli {

namespace {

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
