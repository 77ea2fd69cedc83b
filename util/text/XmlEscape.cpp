// XML escaping.
#include "util/text/XmlEscape.h"

namespace TrovUtil {

namespace {

// The replacement of each byte that needs one (most names need none: runs between them are
// appended whole).
const char* Replacement(char ch) {
    // Every byte that NeedsEscape accepts has a replacement here, so the two lists must change
    // together.
    switch (ch) {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '"':
            return "&quot;";
        case '\'':
            return "&apos;";
        case '\t':
            return "&#9;";
        case '\n':
            return "&#10;";
        case '\r':
            return "&#13;";
        default:
            return nullptr;
    }
}

bool NeedsEscape(char ch) {
    return ch == '&' || ch == '<' || ch == '>' || ch == '"' || ch == '\'' || ch == '\t' ||
           ch == '\n' || ch == '\r';
}

}  // namespace

void AppendXmlEscaped(std::string& out, std::string_view utf8) {
    size_t run = 0;
    // run marks the first byte not yet copied. For "a<b" the loop appends "a" and "&lt;" and sets
    // run to 2, and the final append copies "b".
    for (size_t i = 0; i < utf8.size(); ++i) {
        // UTF-8 bytes of non-ASCII characters are all 0x80 or above, so they never match.
        if (!NeedsEscape(utf8[i]))
            continue;
        out.append(utf8.data() + run, i - run);
        out += Replacement(utf8[i]);
        run = i + 1;
    }
    out.append(utf8.data() + run, utf8.size() - run);
}

std::string XmlEscaped(std::string_view utf8) {
    std::string out;
    // The size is exact when nothing needs escaping.
    out.reserve(utf8.size());
    AppendXmlEscaped(out, utf8);
    return out;
}

}  // namespace TrovUtil
