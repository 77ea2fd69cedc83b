// XML attribute escaping and the shared list-item opening.
#include "core/protocol/XmlText.h"

#include <time.h>

#include <charconv>
#include <climits>

#include "util/misc/Misc.h"
#include "util/text/Utf.h"
#include "util/text/XmlEscape.h"

namespace TrovCore {

namespace {

// Decodes one code point of valid UTF-8 at i (advancing i).
uint32_t NextCodePoint(std::string_view s, size_t& i) {
    // Callers pass only text that IsValidUtf8 accepted; the loop also stops at the end of the
    // string.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        ++i;
        return c;
    }
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    // Keeps the payload bits of the lead byte. For example, lead 0xE2 gives extra 2 and mask 0x0F,
    // so the value starts as 0x2.
    uint32_t cp = c & (0x3F >> extra);
    ++i;
    for (int k = 0; k < extra && i < s.size(); ++k, ++i) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    }
    return cp;
}

// FILETIME counts 100-nanosecond ticks from 1601. A quarter is 900 seconds, the span over which
// one cached UTC offset is used.
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kEpochDiffSeconds = 11644473600;  // 1601-01-01 to 1970-01-01
constexpr int64_t kQuarter = 900;

uint64_t ExactLocal(const TrovUtil::FILETIME& ft) {
    TrovUtil::FILETIME local;
    TrovUtil::CMisc::FileTimeToLocalFileTime(ft, local);
    return TrovUtil::CMisc::FileTimeToUINT64(local);
}

bool OffsetAt(int64_t seconds, int64_t& offset) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    if (localtime_r(&t, &local) == nullptr)
        return false;
    // tm_gmtoff is the local offset east of UTC, in seconds, at that instant.
    offset = local.tm_gmtoff;
    return true;
}

void AppendNumberAttr(std::string& out, std::string_view name, uint64_t value) {
    char digits[24];
    // 24 chars hold the 20 digits of the largest uint64.
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out += ' ';
    out += name;
    out += "=\"";
    out.append(digits, static_cast<size_t>(end - digits));
    out += '"';
}

}  // namespace

bool IsXmlRepresentable(std::string_view utf8) {
    // Printable ASCII, what most names are, needs no decoding.
    size_t ascii = 0;
    // Any byte below 0x20 or from 0x7F up ends the fast path, whether char is signed or unsigned.
    while (ascii < utf8.size() && utf8[ascii] >= 0x20 && utf8[ascii] < 0x7F)
        ++ascii;
    if (ascii == utf8.size())
        return true;
    if (!TrovUtil::IsValidUtf8(utf8)) {
        return false;
    }
    for (size_t i = 0; i < utf8.size();) {
        const uint32_t cp = NextCodePoint(utf8, i);
        // XML 1.0 cannot hold control characters other than tab, LF and CR, nor U+FFFE or U+FFFF.
        // A name containing them is reported as not representable.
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

uint64_t CLocalFileTimes::Of(const TrovUtil::FILETIME& ft) {
    const uint64_t v = TrovUtil::CMisc::FileTimeToUINT64(ft);
    // Values from 2^62 upward skip the cache and use the exact conversion.
    if (v >> 62)
        return ExactLocal(ft);  // near the ends of the range: the careful path
    const int64_t seconds = static_cast<int64_t>(v) / kTicksPerSecond - kEpochDiffSeconds;
    // Floor division, so negative seconds land in the right quarter. For example, -1 gives quarter
    // -1, not 0.
    const int64_t quarter = seconds >= 0 ? seconds / kQuarter : -((-seconds + kQuarter - 1) / kQuarter);
    // Quarters 64 apart share a slot, and a new quarter replaces the old one.
    Slot& slot = m_slots[static_cast<uint64_t>(quarter) % 64];
    if (slot.quarter != quarter) {
        int64_t first = 0, last = 0;
        // The offset is cached only when the first and last second of the quarter agree. A quarter
        // that contains a daylight-saving change is converted exactly each time and is never
        // cached.
        if (!OffsetAt(quarter * kQuarter, first) ||
            !OffsetAt(quarter * kQuarter + kQuarter - 1, last) || first != last)
            return ExactLocal(ft);
        slot.quarter = quarter;
        slot.offset = first;
    }
    // The offset is converted to ticks. For example, an offset of 3600 s adds 36,000,000,000.
    const int64_t result = static_cast<int64_t>(v) + slot.offset * kTicksPerSecond;
    if (result < 0)
        return ExactLocal(ft);
    return static_cast<uint64_t>(result);
}

// Each call builds a fresh cache; listing loops should pass one shared CLocalFileTimes to reuse
// offsets.
void AppendListItemStart(std::string& out, const TrovUtil::WIN32_FIND_DATAW& entry) {
    CLocalFileTimes times;
    AppendListItemStart(out, entry, times);
}

void AppendListItemStart(std::string& out, const TrovUtil::WIN32_FIND_DATAW& entry,
                         CLocalFileTimes& times) {
    // Folders report size 0 and type 1, and files report type 2.
    const bool folder = (entry.dwFileAttributes & TrovUtil::FILE_ATTRIBUTE_DIRECTORY) != 0;
    const uint64_t size =
        folder ? 0 : TrovUtil::CMisc::UINT32ToUINT64(entry.nFileSizeHigh, entry.nFileSizeLow);
    out += "<item";
    AppendXmlAttr(out, "name", entry.cFileName);
    out += folder ? " type=\"1\"" : " type=\"2\"";
    AppendNumberAttr(out, "size", size);
    // The three times are often the same: each distinct one is written out once.
    const uint64_t ctime = times.Of(entry.ftCreationTime);
    const uint64_t utime = times.Of(entry.ftLastWriteTime);
    const uint64_t atime = times.Of(entry.ftLastAccessTime);
    char digits[24];
    // digits holds the text of the last value converted. The lambda converts again only when its
    // value differs from the one before it, so three equal times are formatted once. atime is
    // compared with utime, because that is what digits then holds.
    size_t n = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, ctime).ptr - digits);
    const auto attr = [&](std::string_view name, uint64_t value, uint64_t previous) {
        if (value != previous)
            n = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
        out += ' ';
        out += name;
        out += "=\"";
        out.append(digits, n);
        out += '"';
    };
    attr("ctime", ctime, ctime);
    attr("utime", utime, ctime);
    attr("atime", atime, utime);
}

}  // namespace TrovCore
