// TrovUtil::CTextCatalogue: every user-visible text of the system, by number, loaded at
// start-up from a catalogue file under the resource folder ("text/en.catalogue").
//
// File format (UTF-8): one text per line, "<number><TAB><text>"; blank lines and lines
// starting with '#' are ignored; in the text, "\n", "\t" and "\\" stand for a line break, a
// tab and a backslash. A number given twice, a line without a number or invalid UTF-8 makes
// the load fail with the line named in the error text.
#pragma once

#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>

namespace TrovUtil {

class CTextCatalogue {
public:
    static CTextCatalogue& Instance();

    // Loads (replacing what was loaded). Returns 1 on success; on failure the error text
    // says why and the old texts stay.
    int Load(const std::string& file, std::string* error = nullptr);
    // Loads <ResourceFolder()>/text/en.catalogue.
    int LoadDefault(std::string* error = nullptr);

    bool Has(uint32_t id) const;
    // The text of the number; "#<number>" when the catalogue has none, so a missing text is
    // visible rather than silent.
    std::string Text(uint32_t id) const;
    size_t Size() const;

    // Parses catalogue text (used by Load; public for tests).
    static int Parse(const std::string& text, std::map<uint32_t, std::string>& out,
                     std::string* error);

private:
    mutable std::shared_mutex m_mutex;
    std::map<uint32_t, std::string> m_texts;
};

// Short form: the catalogue text of a number.
inline std::string LoadText(uint32_t id) { return CTextCatalogue::Instance().Text(id); }

}  // namespace TrovUtil
