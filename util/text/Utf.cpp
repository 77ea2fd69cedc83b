// UTF-8 <-> UTF-16 conversion, strict in both directions.
#include "util/text/Utf.h"

#include <bit>
#include <cstring>

namespace TrovUtil {
namespace {

// Decodes one code point at s[i]; returns its length in bytes, 0 when invalid.
size_t DecodeOne(std::string_view s, size_t i, char32_t& cp) {
    // Bytes below 0x80 are ASCII. Any other lead byte picks a sequence length by its bit pattern,
    // and a continuation byte or a byte of F8 or above fails at the else.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    // min is the smallest code point that needs this length, so an overlong form is rejected at
    // the end: C0 80 decodes to 0, which is below 0x80.
    size_t len;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the view fails instead of reading past it.
    if (i + len > s.size()) return 0;
    // Each continuation byte must be 10xxxxxx and adds six bits: C3 A9 gives (0x03 << 6) | 0x29 =
    // 0xE9.
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms, values above U+10FFFF (reachable from an F4 to F7 lead) and
    // surrogate values.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

// No range check here. Callers in this file pass only decoded or paired values.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool IsValidUtf8(std::string_view s) {
    char32_t cp;
    for (size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {  // ASCII needs no decoding
            ++i;
            continue;
        }
        // Zero covers bad lead bytes, truncation and out-of-range values alike.
        const size_t n = DecodeOne(s, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

bool Utf8ToUtf16(std::string_view in, std::u16string& out) {
    out.clear();
    // One unit per input byte is an upper bound, since a four-byte sequence gives only two units.
    out.reserve(in.size());
    char32_t cp;
    for (size_t i = 0; i < in.size();) {
        const size_t n = DecodeOne(in, i, cp);
        if (n == 0) {
            out.clear();
            return false;
        }
        i += n;
        // U+1F600 minus 0x10000 is 0xF600, which gives high 0xD800 + 0x3D = 0xD83D and low 0xDC00
        // + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return true;
}

bool Utf16ToUtf8(std::u16string_view in, std::string& out) {
    out.clear();
    // Each unit gives at most three bytes, and a surrogate pair gives four bytes for two units.
    out.reserve(in.size() * 3);
    for (size_t i = 0; i < in.size(); ++i) {
        char32_t cp = in[i];
        // A high surrogate must be followed by a low one. Both are consumed: i steps over the low
        // half here and again in the loop header.
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) {
                out.clear();
                return false;
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            out.clear();
            return false;
        }
        AppendUtf8(out, cp);
    }
    return true;
}

// The result is ignored because the converter has already cleared out on failure, so invalid input
// yields an empty string.
std::u16string ToUtf16(std::string_view utf8) {
    std::u16string out;
    Utf8ToUtf16(utf8, out);
    return out;
}

std::string ToUtf8(std::u16string_view utf16) {
    std::string out;
    Utf16ToUtf8(utf16, out);
    return out;
}

size_t Utf16Length(std::string_view utf8) {
    size_t units = 0;
    char32_t cp;
    for (size_t i = 0; i < utf8.size();) {
        const size_t n = DecodeOne(utf8, i, cp);
        // Each undecodable byte counts as one unit and is skipped alone, so decoding resumes at
        // the very next byte.
        if (n == 0) {
            ++units;
            ++i;
            continue;
        }
        units += cp >= 0x10000 ? 2 : 1;
        i += n;
    }
    return units;
}

bool AppendUtf16LE(std::string& out, std::string_view utf8) {
    // start lets a failure put out back exactly as it was.
    const size_t start = out.size();
    // Worst case two bytes per input byte (ASCII); four-byte sequences give four bytes.
    out.resize(start + utf8.size() * 2);
    char* w = out.data() + start;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t n = utf8.size();
    size_t i = 0;
    while (i < n) {
        // Eight ASCII bytes at a time, the common case.
        while (i + 8 <= n) {
            uint64_t v;
            std::memcpy(&v, p + i, 8);
            // Any byte with bit 7 set ends the fast path so the byte loop can decode it.
            if ((v & 0x8080808080808080ull) != 0) break;
            if constexpr (std::endian::native == std::endian::little) {
                for (int half = 0; half < 2; ++half) {
                    // The two shift-and-mask steps move byte k to byte 2k with zero above it, so
                    // 'a','b','c','d' become 61 00 62 00 63 00 64 00.
                    uint64_t x = half == 0 ? (v & 0xFFFFFFFFull) : (v >> 32);
                    x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
                    x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
                    std::memcpy(w + 8 * half, &x, 8);
                }
            } else {
                for (int k = 0; k < 8; ++k) {
                    w[2 * k] = static_cast<char>(p[i + k]);
                    w[2 * k + 1] = 0;
                }
            }
            w += 16;
            i += 8;
        }
        if (i >= n) break;
        if (p[i] < 0x80) {
            *w++ = static_cast<char>(p[i++]);
            *w++ = 0;
            continue;
        }
        char32_t cp;
        const size_t len = DecodeOne(utf8, i, cp);
        if (len == 0) {
            // Discards everything written for this text and restores the length out had on entry.
            out.resize(start);
            return false;
        }
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            // Each unit is written low byte first.
            const char16_t hi = static_cast<char16_t>(0xD800 + (cp >> 10));
            const char16_t lo = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
            *w++ = static_cast<char>(hi & 0xFF);
            *w++ = static_cast<char>(hi >> 8);
            *w++ = static_cast<char>(lo & 0xFF);
            *w++ = static_cast<char>(lo >> 8);
        } else {
            *w++ = static_cast<char>(cp & 0xFF);
            *w++ = static_cast<char>(cp >> 8);
        }
    }
    // Trims to the bytes actually written, since non-ASCII input yields fewer than two bytes per
    // input byte.
    out.resize(static_cast<size_t>(w - out.data()));
    return true;
}

std::string ToUtf16LE(std::string_view utf8, bool withTerminator) {
    std::string out;
    out.reserve((utf8.size() + 1) * 2);
    if (!AppendUtf16LE(out, utf8)) return std::string();
    if (withTerminator) out.append(2, '\0');
    return out;
}

bool FromUtf16LE(const void* data, size_t bytes, std::string& out) {
    std::string text;
    text.reserve(bytes / 2);
    CUtf16LEDecoder decoder;
    // Finish fails when the buffer ends on a pending high surrogate, while a leftover odd byte is
    // ignored.
    if (!decoder.Feed(data, bytes, text) || !decoder.Finish()) {
        out.clear();
        return false;
    }
    out = std::move(text);
    return true;
}

bool CUtf16LEDecoder::Unit(char16_t u, std::string& out) {
    // A pending high surrogate must be met by a low one. Anything else, a zero unit included,
    // fails rather than ending the text.
    if (m_nHigh != 0) {
        if (u < 0xDC00 || u > 0xDFFF) {
            m_bFailed = true;
            return false;
        }
        AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(m_nHigh) - 0xD800) << 10) + (u - 0xDC00));
        m_nHigh = 0;
        return true;
    }
    // Once m_bEnded is set, Feed stops reading and ignores later pieces.
    if (u == 0) {
        m_bEnded = true;
    } else if (u >= 0xD800 && u <= 0xDBFF) {
        // The high half is held until the next unit, which may come in a later Feed.
        m_nHigh = u;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
        m_bFailed = true;
        return false;
    } else {
        AppendUtf8(out, u);
    }
    return true;
}

bool CUtf16LEDecoder::Feed(const void* data, size_t bytes, std::string& out) {
    // A failed decoder refuses every later piece until Reset.
    if (m_bFailed) return false;
    if (m_bEnded || bytes == 0) return true;
    const auto* p = static_cast<const unsigned char*>(data);
    size_t i = 0;
    // The carried byte is the low byte and p[0] supplies the high byte. bytes is nonzero here, so
    // p[0] exists.
    if (m_bHaveOdd) {
        m_bHaveOdd = false;
        if (!Unit(static_cast<char16_t>(m_byOdd | (p[0] << 8)), out)) return false;
        i = 1;
    }
    // Room for the common case (one byte per ASCII unit); longer forms grow the string.
    out.reserve(out.size() + (bytes - i) / 2);
    while (!m_bEnded && i + 1 < bytes) {
        // A run of ASCII units (not zero) goes straight across.
        if (m_nHigh == 0 && p[i + 1] == 0 && p[i] != 0 && p[i] < 0x80) {
            size_t j = i;
            // Four units (eight bytes) at a time: every high byte zero, every low byte 1..0x7F.
            if constexpr (std::endian::native == std::endian::little) {
                constexpr uint64_t kHigh = 0xFF00FF00FF00FF00ull, kLowTop = 0x0080008000800080ull;
                while (j + 8 <= bytes) {
                    uint64_t v;
                    std::memcpy(&v, p + j, 8);
                    // Leaves the block when any high byte is nonzero or any low byte is 0x80 or
                    // above.
                    if ((v & (kHigh | kLowTop)) != 0) break;
                    // Each unit is now 0..0x7F; adding 0x7F sets its bit 7 unless it is zero.
                    if (((v + 0x007F007F007F007Full) & kLowTop) != kLowTop) break;
                    // Packs the low bytes at offsets 0, 2, 4 and 6 into bytes 0 to 3, so 61 00 62
                    // 00 63 00 64 00 becomes "abcd".
                    v = (v | (v >> 8)) & 0x0000FFFF0000FFFFull;
                    v = (v | (v >> 16)) & 0x00000000FFFFFFFFull;
                    char four[4];
                    const uint32_t narrow = static_cast<uint32_t>(v);
                    std::memcpy(four, &narrow, 4);
                    out.append(four, 4);
                    j += 8;
                }
            }
            const size_t from = j;
            while (j + 1 < bytes && p[j + 1] == 0 && p[j] != 0 && p[j] < 0x80) j += 2;
            const size_t units = (j - from) / 2;
            const size_t at = out.size();
            out.resize(at + units);
            char* w = out.data() + at;
            for (size_t k = 0; k < units; ++k) w[k] = static_cast<char>(p[from + 2 * k]);
            i = j;
            continue;
        }
        if (!Unit(static_cast<char16_t>(p[i] | (p[i + 1] << 8)), out)) return false;
        i += 2;
    }
    // A single trailing byte waits for the next piece, unless a zero unit has already ended the
    // text.
    if (!m_bEnded && i < bytes) {
        m_bHaveOdd = true;
        m_byOdd = p[i];
    }
    return true;
}

}  // namespace TrovUtil
