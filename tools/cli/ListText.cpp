// Parsing and printing list texts.
#include "tools/cli/ListText.h"

#include <cstdio>

#include "tools/cli/CliContext.h"

namespace TrovCli {

namespace {

void Line(std::string& out, int depth, bool folder, bool hidden, uint64_t size, uint64_t utime,
          std::string_view name) {
    char line[128];
    const int n = snprintf(line, sizeof line, "%c%c %12s  %s  ", folder ? 'd' : '-',
                           hidden ? 'h' : ' ', folder ? "" : HumanSize(size).c_str(),
                           HumanTime(utime).c_str());
    out.append(static_cast<size_t>(depth) * 2, ' ');
    out.append(line, static_cast<size_t>(n > 0 ? std::min<int>(n, sizeof line - 1) : 0));
    out.append(name);
    if (folder)
        out += '/';
    out += '\n';
}

void Format(const std::vector<ListEntry>& entries, bool nested, int depth, std::string& out) {
    for (const ListEntry& e : entries) {
        Line(out, depth, e.folder, e.hidden, e.size, e.utime, e.name);
        if (nested)
            Format(e.children, nested, depth + 1, out);
    }
}

// The JSON of the records at depth from i on; i ends behind them.
void JsonLevel(const CListCollector& list, size_t& i, unsigned depth, COutput& out) {
    const auto& records = list.Records();
    std::string& b = out.Buffer();
    b += '[';
    bool first = true;
    while (i < records.size() && records[i].depth >= depth) {
        const CListCollector::Record& r = records[i];
        if (r.depth > depth) {  // inside an item that is no folder: not shown
            ++i;
            continue;
        }
        CJson j;
        j.BeginObject()
            .Field("name", std::string(list.Name(r)))
            .Field("type", r.folder ? "folder" : "file")
            .Field("size", r.size)
            .FileTimeField("ctime", r.ctime)
            .FileTimeField("utime", r.utime)
            .FileTimeField("atime", r.atime)
            .Field("hidden", r.hidden);
        std::string text = j.Text();  // the object still open: children or the end follow
        if (!first)
            b += ',';
        first = false;
        b += text;
        ++i;
        if (r.folder) {
            b += ",\"children\":";
            JsonLevel(list, i, depth + 1, out);
        }
        b += '}';
        out.MaybeFlush();
    }
    out.Buffer() += ']';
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

CListCollector::CListCollector(std::string root)
    : m_reader(std::move(root), [this](const TrovCore::ListTextItem& item) {
          Record r;
          r.size = item.size;
          r.ctime = item.ctime;
          r.utime = item.utime;
          r.atime = item.atime;
          r.nameAt = static_cast<uint32_t>(m_block.size());
          r.nameLen = static_cast<uint32_t>(item.name.size());
          r.dirLen = static_cast<uint32_t>(item.dir.size());
          r.depth = static_cast<uint8_t>(item.depth > 255 ? 255 : item.depth);
          r.folder = item.folder;
          r.hidden = item.hidden;
          m_block.append(item.name);
          m_block.append(item.dir);
          m_records.push_back(r);
          return true;
      }) {}

void CListCollector::Restart() {
    m_reader.Reset();
    std::vector<Record>().swap(m_records);
    std::string().swap(m_block);
    m_bMalformed = false;
}

bool CListCollector::Feed(std::string_view utf8) {
    if (!m_reader.Feed(utf8)) {
        m_bMalformed = true;
        return false;
    }
    return true;
}

bool CListCollector::Finish() {
    if (!m_reader.Finish()) {
        m_bMalformed = true;
        return false;
    }
    return true;
}

void WriteEntries(COutput& out, const CListCollector& list, bool nested) {
    for (const CListCollector::Record& r : list.Records()) {
        if (!nested && r.depth != 1)
            continue;
        Line(out.Buffer(), r.depth - 1, r.folder, r.hidden, r.size, r.utime, list.Name(r));
        out.MaybeFlush();
    }
}

void WriteEntriesJson(COutput& out, const CListCollector& list) {
    size_t i = 0;
    JsonLevel(list, i, 1, out);
}

}  // namespace TrovCli
