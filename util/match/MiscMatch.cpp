// CMisc file-name rules and search matching.
//
// SearchRegularMatch splits the query into words and quoted phrases joined by AND, NOT and
// OR, then walks the OR-separated groups against the name. The work is
// one pass over the query to make tokens and, per token, one substring search in the name,
// so the cost is bounded by (name length x query length); nothing backtracks.
// Text is UTF-8: lower-casing only A-Z byte by byte is the same as a per-UTF-16-unit
// tolower in the "C" locale (bytes of multi-byte sequences are >= 0x80 and stay), and a
// byte substring search on valid UTF-8 finds exactly the character substrings.
#include "util/misc/Misc.h"

#include <string_view>

#include "util/text/Utf.h"

namespace TrovUtil {

namespace {

void AsciiLower(std::string& s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
}

// Trims spaces at both ends, splits at every single space and appends the non-empty words.
void AppendWords(std::vector<std::string>& tokens, std::string_view text) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        while (i < n && text[i] == ' ')
            ++i;
        size_t j = i;
        while (j < n && text[j] != ' ')
            ++j;
        if (j > i)
            tokens.emplace_back(text.substr(i, j - i));
        i = j;
    }
}

// Splits " " + query + " " into words and quoted phrases.
std::vector<std::string> TokenizeQuery(const std::string& query) {
    const std::string q = " " + query + " ";
    std::vector<std::string> tokens;
    size_t p = 0;
    for (;;) {
        const size_t open = q.find(" \"", p);  // space-quote pair at or after p
        if (open == std::string::npos)
            break;
        // quote-space pair after the opening quote (the opening quote is at open + 1)
        const size_t close = q.find("\" ", open + 2);
        if (close == std::string::npos)
            break;
        AppendWords(tokens, std::string_view(q).substr(p, open - p));
        tokens.emplace_back(q, open + 2, close - (open + 2));  // the phrase, maybe empty
        p = close + 1;                                         // the space of the closing pair
    }
    AppendWords(tokens, std::string_view(q).substr(p));
    return tokens;
}

inline bool Contains(const std::string& lowerName, std::string token) {
    AsciiLower(token);
    return lowerName.find(token) != std::string::npos;
}

// One group (the tokens between two "OR"): every plain token must occur in the name and
// no token after a NOT. True when satisfied.
bool GroupSatisfied(const std::string& lowerName, const std::vector<std::string>& tokens,
                    size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
        const std::string& t = tokens[i];
        if (t == "AND")
            continue;
        if (t == "NOT") {
            while (i < end && tokens[i] == "NOT")
                ++i;
            if (i == end)
                return true;  // a NOT at the end of a group changes nothing
            if (Contains(lowerName, tokens[i]))
                return false;
            continue;
        }
        if (!Contains(lowerName, t))
            return false;
    }
    return true;
}

// The nine characters a name may not contain, in the order of the removal.
constexpr std::string_view kForbidden = "/\\?<>|\"*:";

}  // namespace

int CMisc::SearchRegularMatch(std::string name, std::string query) {
    AsciiLower(name);
    std::vector<std::string> tokens = TokenizeQuery(query);
    if (tokens.empty())
        return 1;  // an empty query matches every name
    tokens.emplace_back("OR");
    size_t groupStart = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i] != "OR")
            continue;
        if (GroupSatisfied(name, tokens, groupStart, i))
            return 1;
        groupStart = i + 1;
    }
    return 0;
}

// 1 to 260 UTF-16 units, none of the nine forbidden characters. On Linux a name must also be
// valid UTF-8 (nothing else can be shown or sent) and cannot hold a zero byte.
int CMisc::FileNameRegularMatch(std::string name) {
    if (name.empty() || !IsValidUtf8(name))
        return 0;
    if (Utf16Length(name) > 260)
        return 0;
    if (name.find('\0') != std::string::npos)
        return 0;
    if (name.find_first_of(kForbidden) != std::string::npos)
        return 0;
    return 1;
}

int CMisc::FileNameRegularReplace(std::string& name) {
    if (name.find_first_of(kForbidden) == std::string::npos)
        return 0;
    // Removing the nine one after another gives the same text as removing them at once.
    std::string cleaned;
    cleaned.reserve(name.size());
    for (char c : name) {
        if (kForbidden.find(c) == std::string_view::npos)
            cleaned += c;
    }
    name = std::move(cleaned);
    return 1;
}

}  // namespace TrovUtil
