// Loading and looking up the text catalogue.
#include "util/text/TextCatalogue.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include "util/config/HomeFolder.h"
#include "util/log/Logger.h"
#include "util/text/Utf.h"

namespace TrovUtil {

// A function-local static is built on the first call, and C++ makes that initialisation
// thread-safe.
CTextCatalogue& CTextCatalogue::Instance() {
    static CTextCatalogue catalogue;
    return catalogue;
}

int CTextCatalogue::Parse(const std::string& text, std::map<uint32_t, std::string>& out,
                          std::string* error) {
    auto fail = [&](size_t lineNo, const std::string& why) {
        if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
        return 0;
    };
    if (!IsValidUtf8(text)) return fail(0, "not UTF-8");
    std::map<uint32_t, std::string> texts;
    std::istringstream in(text);
    std::string line;
    size_t lineNo = 0;
    // Blank and comment lines are counted as well, so error line numbers match the file.
    while (std::getline(in, line)) {
        ++lineNo;
        // Strips the carriage return of a CRLF line ending.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const size_t tab = line.find('\t');
        // A tab at index 0 means the number is empty.
        if (tab == 0 || tab == std::string::npos) return fail(lineNo, "expected <number><TAB><text>");
        uint64_t id = 0;
        for (size_t i = 0; i < tab; ++i) {
            // A further digit is refused once id exceeds 429496729, so an 11-digit number such as
            // 42949672950 fails.
            if (line[i] < '0' || line[i] > '9' || id > 0xFFFFFFFFull / 10)
                return fail(lineNo, "bad number");
            id = id * 10 + static_cast<uint64_t>(line[i] - '0');
        }
        std::string value;
        for (size_t i = tab + 1; i < line.size(); ++i) {
            // After a backslash, n gives a line break and t gives a tab, and any other character
            // stands for itself, so "\\" gives one backslash. A backslash at the end of a line is
            // kept as it is.
            if (line[i] == '\\' && i + 1 < line.size()) {
                const char e = line[++i];
                value += e == 'n' ? '\n' : e == 't' ? '\t' : e;
            } else {
                value += line[i];
            }
        }
        if (!texts.emplace(static_cast<uint32_t>(id), value).second)
            return fail(lineNo, "number " + std::to_string(id) + " given twice");
    }
    // out is replaced only on success and is left as it was on any failure.
    out.swap(texts);
    return 1;
}

int CTextCatalogue::Load(const std::string& file, std::string* error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open " + file;
        TROV_LOG_ERROR("cannot open text catalogue %s", file.c_str());
        return 0;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    std::map<uint32_t, std::string> texts;
    std::string why;
    // The file is parsed without holding the lock, so readers are not blocked meanwhile. On
    // failure m_texts keeps the old texts.
    if (!Parse(ss.str(), texts, &why)) {
        if (error) *error = file + ": " + why;
        TROV_LOG_ERROR("text catalogue %s: %s", file.c_str(), why.c_str());
        return 0;
    }
    // The exclusive lock is held only for the swap.
    std::unique_lock<std::shared_mutex> guard(m_mutex);
    m_texts.swap(texts);
    return 1;
}

int CTextCatalogue::LoadDefault(std::string* error) {
    return Load(ResourceFolder() + "/text/en.catalogue", error);
}

bool CTextCatalogue::Has(uint32_t id) const {
    std::shared_lock<std::shared_mutex> guard(m_mutex);
    return m_texts.count(id) != 0;
}

std::string CTextCatalogue::Text(uint32_t id) const {
    std::shared_lock<std::shared_mutex> guard(m_mutex);
    const auto it = m_texts.find(id);
    // A missing number gives, for example, "#42" for 42.
    return it != m_texts.end() ? it->second : "#" + std::to_string(id);
}

size_t CTextCatalogue::Size() const {
    std::shared_lock<std::shared_mutex> guard(m_mutex);
    return m_texts.size();
}

}  // namespace TrovUtil
