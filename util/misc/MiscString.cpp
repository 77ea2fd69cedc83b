// CMisc string and character helpers and the text conversions.
//
// Text is UTF-8 in std::string. "Characters" in limits are UTF-16 code units
// where something is counted (GetCharCount); positions and lengths of the in-process text
// are byte offsets into the UTF-8 text, so that callers can use them with std::string.
// The "ANSI code page" is UTF-8, so the narrow/wide conversions are copies that first check
// that the text is valid UTF-8 and fail (output untouched) when it is not.
#include "util/misc/Misc.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "util/text/Utf.h"

namespace TrovUtil {

namespace {

// The "C" locale's narrow toupper: only a-z change. Bytes of multi-byte UTF-8 sequences
// are >= 0x80 and stay as they are, so non-ASCII letters match only themselves.
inline unsigned char AsciiUpper(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// Length of the UTF-8 sequence that starts with lead byte c, as far as the lead byte tells.
// Invalid lead bytes (continuation bytes, 0xF8..0xFF) count as one-byte units.
inline size_t Utf8SeqLen(unsigned char c) {
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF)
        return 2;
    if (c >= 0xE0 && c <= 0xEF)
        return 3;
    if (c >= 0xF0 && c <= 0xF4)
        return 4;
    return 1;
}

// Splits text into "characters": the UTF-8 sequence at each position (clipped to the end of
// the text and to continuation bytes that are really there); a stray byte is one character.
inline size_t CharLenAt(const std::string& text, size_t i) {
    size_t n = Utf8SeqLen(static_cast<unsigned char>(text[i]));
    size_t k = 1;
    while (k < n && i + k < text.size() &&
           (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80) {
        ++k;
    }
    return k;
}

}  // namespace

// ---- trimming ---------------------------------------------------------------------------

std::string& CMisc::TrimLeft(std::string& s, char ch) {
    size_t i = 0;
    while (i < s.size() && s[i] == ch)
        ++i;
    s.erase(0, i);
    return s;
}

std::string& CMisc::TrimRight(std::string& s, char ch) {
    size_t n = s.size();
    while (n > 0 && s[n - 1] == ch)
        --n;
    s.erase(n);
    return s;
}

std::string& CMisc::Trim(std::string& s, char ch) {
    return TrimRight(TrimLeft(s, ch), ch);
}

// ---- counting and searching -------------------------------------------------------------

uint64_t CMisc::GetCharCount(const std::string& s) {
    return static_cast<uint64_t>(Utf16Length(s));
}

uint64_t CMisc::GetByteCount(const std::string& s) {
    // The narrow form is the UTF-8 text itself, without a terminating zero.
    return static_cast<uint64_t>(s.size());
}

unsigned CMisc::GetCharCountInString(const std::string& s, char ch) {
    return static_cast<unsigned>(std::count(s.begin(), s.end(), ch));
}

unsigned CMisc::FindNoCase(const std::string& text, const std::string& pattern) {
    // Both sides upper-cased in the "C" locale, then an ordinary substring search. An empty
    // pattern is found at 0, as a substring search finds it. The result is a byte offset.
    std::string t(text), p(pattern);
    for (char& c : t)
        c = static_cast<char>(AsciiUpper(static_cast<unsigned char>(c)));
    for (char& c : p)
        c = static_cast<char>(AsciiUpper(static_cast<unsigned char>(c)));
    const size_t pos = t.find(p);
    if (pos == std::string::npos || pos >= NPOS)
        return NPOS;
    return static_cast<unsigned>(pos);
}

std::vector<std::string> CMisc::SplitString(const std::string& text, char sep) {
    std::vector<std::string> result;
    size_t start = 0;
    for (;;) {
        const size_t pos = text.find(sep, start);
        if (pos == std::string::npos)
            break;
        result.emplace_back(text, start, pos - start);
        start = pos + 1;
    }
    result.emplace_back(text, start);  // the final rest, also when it is empty
    return result;
}

void CMisc::Tokenize(std::vector<std::string>& out, const std::string& text,
                     const std::string& delimiters) {
    if (text.empty())
        return;
    // The delimiters are a set of characters; a non-ASCII delimiter is one whole UTF-8
    // sequence, and the text is cut only at whole characters, never inside a sequence.
    std::vector<std::string> delims;
    for (size_t i = 0; i < delimiters.size();) {
        const size_t n = CharLenAt(delimiters, i);
        delims.emplace_back(delimiters, i, n);
        i += n;
    }
    size_t start = 0;
    for (size_t i = 0; i < text.size();) {
        const size_t n = CharLenAt(text, i);
        bool isDelim = false;
        for (const std::string& d : delims) {
            if (d.size() == n && text.compare(i, n, d) == 0) {
                isDelim = true;
                break;
            }
        }
        if (isDelim) {
            out.emplace_back(text, start, i - start);
            start = i + n;
        }
        i += n;
    }
    out.emplace_back(text, start);
}

// ---- conversions ----------------------------------------------------------------------

int CMisc::WChar2Char(const std::string& wide, std::string& narrow) {
    if (!IsValidUtf8(wide))
        return 0;
    narrow = wide;
    return 1;
}

int CMisc::Char2WChar(const std::string& narrow, std::string& wide) {
    if (!IsValidUtf8(narrow))
        return 0;
    wide = narrow;
    return 1;
}

std::string CMisc::TStr2Str(const std::string& s) {
    std::string out;
    if (!WChar2Char(s, out))
        return std::string();
    return out;
}

std::string CMisc::Str2TStr(const std::string& s) {
    std::string out;
    if (!Char2WChar(s, out))
        return std::string();
    return out;
}

int CMisc::Utf8ToUnicode(const std::string& utf8, char16_t** out, unsigned* count) {
    // All bytes of the string take part (its length, not up to a zero byte).
    if (utf8.empty() || out == nullptr || count == nullptr)
        return 0;
    std::u16string units;
    if (!Utf8ToUtf16(utf8, units))
        return 0;  // undecodable: both outputs untouched
    if (units.size() >= std::numeric_limits<unsigned>::max())
        return 0;
    // count + 1 zeroed units; the caller releases them with delete[].
    char16_t* buffer = new char16_t[units.size() + 1]();
    std::memcpy(buffer, units.data(), units.size() * sizeof(char16_t));
    *out = buffer;
    *count = static_cast<unsigned>(units.size());
    return 1;
}

}  // namespace TrovUtil
