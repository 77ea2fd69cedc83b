// The one place where text changes form: UTF-8 inside the process, UTF-16 (little-endian
// on the wire and in fixed file formats) where bytes are fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace TrovUtil {

// Appends the UTF-8 form of one code point (not a surrogate, at most U+10FFFF) to out.
void AppendUtf8(std::string& out, char32_t cp);

// Strict UTF-8 check: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view s);

// UTF-8 -> UTF-16. Returns false (output cleared) when the input is not valid UTF-8.
bool Utf8ToUtf16(std::string_view in, std::u16string& out);
// UTF-16 -> UTF-8. Returns false (output cleared) on an unpaired surrogate.
bool Utf16ToUtf8(std::u16string_view in, std::string& out);

// Convenience forms: invalid input gives an empty string.
std::u16string ToUtf16(std::string_view utf8);
std::string ToUtf8(std::u16string_view utf16);

// Number of UTF-16 code units the UTF-8 text takes (what a "character" limit counts).
// Invalid UTF-8 counts one unit per byte that cannot be decoded.
size_t Utf16Length(std::string_view utf8);

// UTF-16LE bytes of the text, without terminator; with terminator when asked. Invalid UTF-8
// gives an empty result (no terminator either).
std::string ToUtf16LE(std::string_view utf8, bool withTerminator = false);
// Appends the UTF-16LE bytes of the text to out (ASCII runs are widened without decoding).
// False, with out as it was, when the text is not valid UTF-8.
bool AppendUtf16LE(std::string& out, std::string_view utf8);
// Reads UTF-16LE bytes up to the first zero unit or the end of the buffer (an odd last byte
// is ignored). Returns false when the units are not valid UTF-16.
bool FromUtf16LE(const void* data, size_t bytes, std::string& out);

// FromUtf16LE for text that arrives in pieces (a reply cut into packets): each piece is
// decoded as it comes, a unit or a surrogate pair split between pieces is carried over, and
// everything from the first zero unit on is ignored. The UTF-8 of each piece is appended to
// the caller's string, so nothing but the decoded text is ever held.
class CUtf16LEDecoder {
public:
    // Appends the UTF-8 of the bytes to out. False on an unpaired surrogate (the decoder then
    // stays failed until Reset).
    bool Feed(const void* data, size_t bytes, std::string& out);
    // The end of the text: false when it ends inside a surrogate pair. An odd last byte is
    // ignored, as FromUtf16LE does.
    bool Finish() const { return !m_bFailed && (m_bEnded || m_nHigh == 0); }
    void Reset() { *this = CUtf16LEDecoder(); }

private:
    bool Unit(char16_t u, std::string& out);

    bool m_bFailed = false;
    bool m_bEnded = false;      // a zero unit was seen
    bool m_bHaveOdd = false;    // one byte of a unit is waiting for the next piece
    uint8_t m_byOdd = 0;
    char16_t m_nHigh = 0;       // a high surrogate waiting for its low half
};

}  // namespace TrovUtil
