// The one place where text changes form: UTF-8 inside the process, UTF-16 (little-endian
// on the wire and in fixed file formats) where bytes are fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace TrovUtil {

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

// UTF-16LE bytes of the text, without terminator; with terminator when asked.
std::string ToUtf16LE(std::string_view utf8, bool withTerminator = false);
// Reads UTF-16LE bytes up to the first zero unit or the end of the buffer (an odd last byte
// is ignored). Returns false when the units are not valid UTF-16.
bool FromUtf16LE(const void* data, size_t bytes, std::string& out);

}  // namespace TrovUtil
