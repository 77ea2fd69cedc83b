// Parsing and printing list texts.
#include "tools/cli/ListText.h"

#include <cstdio>
#include <memory>

#include "tools/cli/CliContext.h"

namespace TrovCli {

namespace {

// The size and time texts of the lines, remembered for the values met last: the entries of a
// folder share few sizes and, to the second, few times, and the texts take longer to make
// than the rest of a line.
class CLineTexts {
public:
    // The cache is direct-mapped: a size picks slot bytes % 256, and another size in the same slot
    // replaces it. Size and Time use separate arrays, so both references passed to one snprintf in
    // Line stay valid.
    const std::string& Size(uint64_t bytes) {
        Slot& s = m_sizes[bytes % kSlots];
        if (!s.used || s.key != bytes) {
            s = {true, bytes, HumanSize(bytes)};
        }
        return s.text;
    }
    const std::string& Time(uint64_t fileTime) {
        // The key is whole seconds, so two times inside the same second share one text. For
        // example, ticks 10000000 and 19999999 are both second 1.
        const uint64_t second = fileTime / 10000000;  // the text shows seconds
        Slot& s = m_times[second % kSlots];
        if (!s.used || s.key != second)
            s = {true, second, HumanTime(fileTime)};
        return s.text;
    }

private:
    static constexpr size_t kSlots = 256;
    struct Slot {
        bool used = false;
        uint64_t key = 0;
        std::string text;
    };
    Slot m_sizes[kSlots];
    Slot m_times[kSlots];
};

void Line(std::string& out, CLineTexts& texts, int depth, bool folder, bool hidden,
          uint64_t size, uint64_t utime, std::string_view name) {
    // snprintf returns the length it would have written. Clamping to 127 keeps a truncated line
    // from being read past the buffer, and a negative result appends nothing.
    char line[128];
    const int n = snprintf(line, sizeof line, "%c%c %12s  %s  ", folder ? 'd' : '-',
                           hidden ? 'h' : ' ', folder ? "" : texts.Size(size).c_str(),
                           texts.Time(utime).c_str());
    // Each level of depth indents by two spaces.
    out.append(static_cast<size_t>(depth) * 2, ' ');
    out.append(line, static_cast<size_t>(n > 0 ? std::min<int>(n, sizeof line - 1) : 0));
    out.append(name);
    if (folder)
        out += '/';
    out += '\n';
}

void Format(const std::vector<ListEntry>& entries, bool nested, int depth, CLineTexts& texts,
            std::string& out) {
    // The walk is depth first, so each folder's children come right after its line, one level
    // deeper.
    for (const ListEntry& e : entries) {
        Line(out, texts, depth, e.folder, e.hidden, e.size, e.utime, e.name);
        if (nested)
            Format(e.children, nested, depth + 1, texts, out);
    }
}

// The JSON of the records at depth from i on; i ends behind them.
void JsonLevel(const CListCollector& list, size_t& i, unsigned depth, COutput& out) {
    const auto& records = list.Records();
    std::string& b = out.Buffer();
    b += '[';
    bool first = true;
    // Records are in document order with their depth. The loop takes every record at depth and
    // returns at the first shallower one, which leaves i there for the caller. For example, A(1,
    // folder), x(2), B(1) gives [A with children [x], B].
    while (i < records.size() && records[i].depth >= depth) {
        const CListCollector::Record& r = records[i];
        // Deeper records reach this loop only when they follow an item that is no folder, because
        // a folder's children are consumed by the recursive call below.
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
        // j is never ended, so its text stops after "hidden". The children and the closing brace
        // are appended to the buffer directly.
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
        // A flush only empties the buffer, so b still refers to it. Output leaves in pieces of at
        // least 64 KiB as items are made.
        out.MaybeFlush();
    }
    out.Buffer() += ']';
}

}  // namespace

std::string FormatEntries(const std::vector<ListEntry>& entries, bool nested) {
    std::string out;
    // The cache holds 512 slots with strings, so it lives on the heap rather than the stack.
    auto texts = std::make_unique<CLineTexts>();
    Format(entries, nested, 0, *texts, out);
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
          // nameAt is the block's size before the append, which is where the name will begin. The
          // folder path is appended right after the name, where Dir finds it.
          r.nameAt = static_cast<uint32_t>(m_block.size());
          r.nameLen = static_cast<uint32_t>(item.name.size());
          r.dirLen = static_cast<uint32_t>(item.dir.size());
          // The depth is capped at 255 to fit the byte-sized field.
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
    // Swapping with empty containers frees their memory; clear would keep it.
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
    auto texts = std::make_unique<CLineTexts>();
    for (const CListCollector::Record& r : list.Records()) {
        // Without nested, only top-level items are shown. Depth - 1 leaves the top level
        // unindented.
        if (!nested && r.depth != 1)
            continue;
        Line(out.Buffer(), *texts, r.depth - 1, r.folder, r.hidden, r.size, r.utime,
             list.Name(r));
        out.MaybeFlush();
    }
}

void WriteEntriesJson(COutput& out, const CListCollector& list) {
    size_t i = 0;
    // The top level of a listing is depth 1, matching the record default.
    JsonLevel(list, i, 1, out);
}

}  // namespace TrovCli
