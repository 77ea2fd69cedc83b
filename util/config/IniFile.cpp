// Settings files with profile-function semantics.
#include "util/config/IniFile.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "util/fs/AtomicFile.h"
#include "util/log/Logger.h"
#include "util/text/Utf.h"

namespace TrovUtil {
namespace {

// Only ASCII letters are folded; bytes of multi-byte UTF-8 characters must match exactly.
bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string TrimBlanks(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return std::string();
    const size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// A missing or unreadable file gives no lines, so lookups fall back to their defaults and writes
// start from an empty file. The CR at the end of each line is removed, so a rewritten file has LF
// line ends only.
std::vector<std::string> ReadLines(const std::string& file) {
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    // A byte-order mark at the start is not part of the first line.
    if (!lines.empty() && lines[0].rfind("\xEF\xBB\xBF", 0) == 0) lines[0].erase(0, 3);
    return lines;
}

// "[name]" -> name; otherwise empty with false.
bool SectionName(const std::string& line, std::string& name) {
    // Anything after ']' is ignored: "[Net] ; note" gives "Net". "[]" is accepted with an empty
    // name.
    const std::string t = TrimBlanks(line);
    if (t.size() < 2 || t.front() != '[') return false;
    const size_t close = t.find(']');
    if (close == std::string::npos) return false;
    name = TrimBlanks(t.substr(1, close - 1));
    return true;
}

// "key=value" -> key and raw value.
bool KeyValue(const std::string& line, std::string& key, std::string& value) {
    const std::string t = TrimBlanks(line);
    // Lines starting with ';' or '#' are comments and never count as keys.
    if (t.empty() || t[0] == ';' || t[0] == '#') return false;
    const size_t eq = t.find('=');
    if (eq == std::string::npos) return false;
    key = TrimBlanks(t.substr(0, eq));
    // A line "=x" gives an empty key.
    value = TrimBlanks(t.substr(eq + 1));
    return true;
}

// Every header with a matching name turns the search back on, so a section that appears more than
// once is searched in every copy. The first matching key in the file wins.
bool Lookup(const std::string& section, const std::string& key, const std::string& file,
            std::string& value) {
    bool inSection = false;
    for (const std::string& line : ReadLines(file)) {
        std::string name, k, v;
        if (SectionName(line, name)) {
            inSection = EqualNoCase(name, section);
        } else if (inSection && KeyValue(line, k, v) && EqualNoCase(k, key)) {
            // Quotes are removed only when both ends have the same quote character: 'on' gives on,
            // while "on' and a single " stay as they are.
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            value = v;
            return true;
        }
    }
    return false;
}

int Save(const std::vector<std::string>& lines, const std::string& file) {
    std::string text;
    // Each line is written with a plain "\n", and a byte-order mark removed by ReadLines is not
    // put back.
    for (const std::string& l : lines) text += l + "\n";
    // A settings file made private (it may hold a pass phrase) stays private when rewritten.
    struct stat st {};
    // A file that does not exist yet is created with mode 0644.
    const mode_t mode = ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644;
    const uint32_t err = Fs::WriteFileAtomic(file, text, mode);
    if (err != 0) {
        TROV_LOG_ERROR("cannot write settings file %s: error %u", file.c_str(), err);
        return 0;
    }
    return 1;
}

// Rewrites the file with the key set to *value (value null: the key removed), or with the
// whole section removed. Every other line stays as it was.
int Change(const std::string& section, const std::string& key, const std::string* value,
           bool wholeSection, const std::string& file) {
    // The output is rebuilt line by line from the old lines. sectionEnd marks where a new key will
    // be inserted.
    std::vector<std::string> lines = ReadLines(file);
    std::vector<std::string> out;
    bool inSection = false, sectionSeen = false, done = false;
    size_t sectionEnd = std::string::npos;  // index in out after the section's last line
    for (const std::string& line : lines) {
        std::string name, k, v;
        if (SectionName(line, name)) {
            inSection = EqualNoCase(name, section);
            if (inSection) sectionSeen = true;
            if (inSection && wholeSection) continue;
            out.push_back(line);
            // Pointing just after the header lets a key added to an empty section go directly
            // below it.
            if (inSection) sectionEnd = out.size();
            continue;
        }
        if (inSection) {
            if (wholeSection) continue;
            // Only the first matching key is replaced or removed; any later duplicates are kept.
            if (!done && KeyValue(line, k, v) && EqualNoCase(k, key)) {
                done = true;
                if (value) out.push_back(k + "=" + *value);
                sectionEnd = out.size();
                continue;
            }
            out.push_back(line);
            // Blank lines do not move sectionEnd, so a new key goes after the last non-blank line,
            // ahead of blank lines. "[A]","x=1","","[B]" plus y gives "[A]","x=1","y=…","","[B]".
            // Comment lines count as non-blank.
            if (!TrimBlanks(line).empty()) sectionEnd = out.size();
            continue;
        }
        out.push_back(line);
    }
    if (!wholeSection && !done && value) {
        // When the header appears more than once, sectionEnd belongs to the last copy.
        if (sectionSeen) {
            out.insert(out.begin() + static_cast<std::ptrdiff_t>(sectionEnd), key + "=" + *value);
        } else {
            // A new section is added at the end of the file with no blank line before it.
            out.push_back("[" + section + "]");
            out.push_back(key + "=" + *value);
        }
    } else if ((wholeSection && !sectionSeen) || (!wholeSection && !done && !value)) {
        // Nothing changes, so the file is not rewritten, nor created if it does not exist.
        return 1;  // nothing to remove
    }
    return Save(out, file);
}

}  // namespace

// Lookup leaves value at def when the key is missing, so the default is also cut to the limit:
// bufferSize 4 with "abcdef" returns "abc".
std::string CIniFile::GetProfileString(const std::string& section, const std::string& key,
                                       const std::string& def, const std::string& file,
                                       uint32_t bufferSize) {
    std::string value = def;
    Lookup(section, key, file, value);
    if (bufferSize == 0) return std::string();
    // The length is counted in UTF-16 units, so a character outside the BMP counts as two.
    if (Utf16Length(value) > bufferSize - 1) {
        std::u16string units = ToUtf16(value);
        units.resize(bufferSize - 1);
        // Never end inside a surrogate pair.
        if (!units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF) units.pop_back();
        value = ToUtf8(units);
    }
    return value;
}

int32_t CIniFile::GetProfileInt(const std::string& section, const std::string& key, int32_t def,
                                const std::string& file) {
    std::string value;
    if (!Lookup(section, key, file, value)) return def;
    // strtol reads base 10 and accepts leading blanks and a sign: "12abc" gives 12 and "abc" gives
    // 0.
    return static_cast<int32_t>(strtol(value.c_str(), nullptr, 10));
}

int CIniFile::WriteProfileString(const std::string& section, const std::string& key,
                                 const std::string& value, const std::string& file) {
    // A newline would split the saved value onto a second line. An empty section or key is also
    // refused, and the result is 0.
    if (section.empty() || key.empty() || value.find('\n') != std::string::npos) return 0;
    return Change(section, key, &value, false, file);
}

int CIniFile::DeleteProfileKey(const std::string& section, const std::string& key,
                               const std::string& file) {
    return Change(section, key, nullptr, false, file);
}

int CIniFile::DeleteProfileSection(const std::string& section, const std::string& file) {
    // The key is not used when a whole section is removed.
    return Change(section, std::string(), nullptr, true, file);
}

}  // namespace TrovUtil
