// The list texts members send (folder listings, box listings, search results), printed for
// people or as JSON. A listing is read while it arrives (CListCollector, a reply-text sink)
// into compact records: the text itself is never held, so a folder of 100 000 entries costs
// the client about a hundred bytes per entry; the output is written as it is made.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/FileListText.h"
#include "core/command/AnnouncedText.h"
#include "core/command/ListTextReader.h"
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

// The items of a list text, kept as fixed-size records in document order (each with its
// depth) and their names and folders in one block.
class CListCollector : public TrovCore::IReplyTextSink {
public:
    struct Record {
        uint64_t size = 0, ctime = 0, utime = 0, atime = 0;
        uint32_t nameAt = 0, nameLen = 0;  // in the text block
        uint32_t dirLen = 0;               // the folder follows the name
        uint8_t depth = 1;
        bool folder = false, hidden = false;
    };

    // root: "file_list" or "search_result".
    explicit CListCollector(std::string root);

    void Restart() override;
    bool Feed(std::string_view utf8) override;
    bool Finish() override;
    // True when the text arrived but could not be read (as opposed to a failed exchange).
    bool Malformed() const { return m_bMalformed; }

    const std::vector<Record>& Records() const { return m_records; }
    std::string_view Name(const Record& r) const { return {m_block.data() + r.nameAt, r.nameLen}; }
    std::string_view Dir(const Record& r) const {
        return {m_block.data() + r.nameAt + r.nameLen, r.dirLen};
    }

private:
    TrovCore::CListTextReader m_reader;
    std::vector<Record> m_records;
    std::string m_block;
    bool m_bMalformed = false;
};

// Output written in large pieces as it is made.
class COutput {
public:
    explicit COutput(FILE* f) : m_f(f) {}
    ~COutput() { Flush(); }
    std::string& Buffer() { return m_buf; }
    void MaybeFlush() {
        if (m_buf.size() >= (1u << 16))
            Flush();
    }
    void Flush() {
        if (!m_buf.empty())
            fwrite(m_buf.data(), 1, m_buf.size(), m_f);
        m_buf.clear();
    }

private:
    FILE* m_f;
    std::string m_buf;
};

// The listing's lines as FormatEntries writes them.
void WriteEntries(COutput& out, const CListCollector& list, bool nested);
// The listing's entries as the JSON array EntriesToJson writes.
void WriteEntriesJson(COutput& out, const CListCollector& list);

}  // namespace TrovCli
