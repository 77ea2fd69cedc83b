// XML escaping.
#include "util/text/XmlEscape.h"

namespace TrovUtil {

void AppendXmlEscaped(std::string& out, std::string_view utf8) {
    for (const char ch : utf8) {
        switch (ch) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            case '\t':
                out += "&#9;";
                break;
            case '\n':
                out += "&#10;";
                break;
            case '\r':
                out += "&#13;";
                break;
            default:
                out += ch;
        }
    }
}

std::string XmlEscaped(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    AppendXmlEscaped(out, utf8);
    return out;
}

}  // namespace TrovUtil
