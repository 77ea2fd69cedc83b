// XML attribute escaping and the shared list-item opening.
#include "core/protocol/XmlText.h"

#include "util/misc/Misc.h"
#include "util/text/Utf.h"
#include "util/text/XmlEscape.h"

namespace TrovCore {

namespace {

// Decodes one code point of valid UTF-8 at i (advancing i).
uint32_t NextCodePoint(std::string_view s, size_t& i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        ++i;
        return c;
    }
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    uint32_t cp = c & (0x3F >> extra);
    ++i;
    for (int k = 0; k < extra && i < s.size(); ++k, ++i) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    }
    return cp;
}

std::string FileTimeText(const TrovUtil::FILETIME& ft) {
    TrovUtil::FILETIME local;
    TrovUtil::CMisc::FileTimeToLocalFileTime(ft, local);
    return std::to_string(TrovUtil::CMisc::FileTimeToUINT64(local));
}

}  // namespace

bool IsXmlRepresentable(std::string_view utf8) {
    if (!TrovUtil::IsValidUtf8(utf8)) {
        return false;
    }
    for (size_t i = 0; i < utf8.size();) {
        const uint32_t cp = NextCodePoint(utf8, i);
        if (cp < 0x20 && cp != 0x09 && cp != 0x0A && cp != 0x0D) {
            return false;
        }
        if (cp == 0xFFFE || cp == 0xFFFF) {
            return false;
        }
    }
    return true;
}

void AppendXmlAttr(std::string& out, std::string_view name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    TrovUtil::AppendXmlEscaped(out, value);
    out += '"';
}

void AppendListItemStart(std::string& out, const TrovUtil::WIN32_FIND_DATAW& entry) {
    const bool folder = (entry.dwFileAttributes & TrovUtil::FILE_ATTRIBUTE_DIRECTORY) != 0;
    const uint64_t size =
        folder ? 0 : TrovUtil::CMisc::UINT32ToUINT64(entry.nFileSizeHigh, entry.nFileSizeLow);
    out += "<item";
    AppendXmlAttr(out, "name", entry.cFileName);
    AppendXmlAttr(out, "type", folder ? "1" : "2");
    AppendXmlAttr(out, "size", std::to_string(size));
    AppendXmlAttr(out, "ctime", FileTimeText(entry.ftCreationTime));
    AppendXmlAttr(out, "utime", FileTimeText(entry.ftLastWriteTime));
    AppendXmlAttr(out, "atime", FileTimeText(entry.ftLastAccessTime));
}

}  // namespace TrovCore
