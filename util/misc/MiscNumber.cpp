// CMisc number helpers: text <-> 64-bit numbers, the short byte-size text and
// the 32/64-bit splits.
#include "util/misc/Misc.h"

#include <cstdio>
#include <limits>

namespace TrovUtil {

namespace {

// White space as the C library's wide isspace sees it in the "C" locale (ASCII only; the
// text is UTF-8, and no multi-byte character counts as space).
inline bool IsCSpace(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

inline int DigitValue(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 99;
}

// The common parser of _wcstoi64 / _wcstoui64: leading white space, an optional sign, the
// "0x"/"0X" prefix for base 16 and base 0, base 0 choosing 16, 8 or 10 from the prefix.
// Stops at the first character that is not a digit of the base. Returns the magnitude,
// saturated to UINT64_MAX when it does not fit (overflow set). No digits: 0.
struct Parsed {
    uint64_t magnitude = 0;
    bool negative = false;
    bool overflow = false;
    bool valid = false;  // at least one digit
};

Parsed ParseInteger(const std::string& s, int base) {
    Parsed r;
    if (base < 0 || base == 1 || base > 36)
        return r;
    size_t i = 0;
    const size_t n = s.size();
    while (i < n && IsCSpace(static_cast<unsigned char>(s[i])))
        ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
        r.negative = (s[i] == '-');
        ++i;
    }
    const bool hexPrefix = i + 1 < n && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X');
    if (base == 0) {
        if (hexPrefix) {
            base = 16;
        } else if (i < n && s[i] == '0') {
            base = 8;
        } else {
            base = 10;
        }
    }
    // Skip "0x" only when a hexadecimal digit follows; "0x" alone reads as the number 0.
    if (base == 16 && hexPrefix && i + 2 < n &&
        DigitValue(static_cast<unsigned char>(s[i + 2])) < 16) {
        i += 2;
    }
    const uint64_t ubase = static_cast<uint64_t>(base);
    for (; i < n; ++i) {
        const int d = DigitValue(static_cast<unsigned char>(s[i]));
        if (d >= base)
            break;
        r.valid = true;
        if (r.overflow)
            continue;
        if (r.magnitude >
            (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / ubase) {
            r.overflow = true;
            r.magnitude = std::numeric_limits<uint64_t>::max();
        } else {
            r.magnitude = r.magnitude * ubase + static_cast<uint64_t>(d);
        }
    }
    if (!r.valid) {
        r.magnitude = 0;
        r.negative = false;
    }
    return r;
}

}  // namespace

int64_t CMisc::StringToInt64(const std::string& s, int base) {
    const Parsed p = ParseInteger(s, base);
    constexpr uint64_t kMaxPos = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (p.negative) {
        // Clamps to INT64_MIN when the magnitude exceeds 2^63.
        if (p.overflow || p.magnitude > kMaxPos + 1)
            return std::numeric_limits<int64_t>::min();
        if (p.magnitude == kMaxPos + 1)
            return std::numeric_limits<int64_t>::min();
        return -static_cast<int64_t>(p.magnitude);
    }
    if (p.overflow || p.magnitude > kMaxPos)
        return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(p.magnitude);
}

uint64_t CMisc::StringToUInt64(const std::string& s, int base) {
    const Parsed p = ParseInteger(s, base);
    if (p.overflow)
        return std::numeric_limits<uint64_t>::max();
    // As the C library: a minus sign negates the value in unsigned arithmetic.
    return p.negative ? (0 - p.magnitude) : p.magnitude;
}

// The full text, also for the 20-character values (no fixed-size buffer cuts them).
std::string CMisc::Int64ToString(int64_t v) {
    return std::to_string(v);
}

std::string CMisc::UInt64ToString(uint64_t v) {
    return std::to_string(v);
}

// The short size text of the shell function: below 1024 "<n> bytes"; above, the value in
// the largest unit (steps of 1024) with three significant digits, truncated, never rounded:
// up to 2 decimals below 10 units, 1 below 100, none below 1000; from 1000 units on, the
// next unit is used (1000 KB reads "0.97 MB"). The decimal separator is ".". The arithmetic
// is exact (128-bit), so counts on a 1024 boundary need no fudge factor.
std::string CMisc::StrFormatByteSizeW(int64_t bytes) {
    if (bytes < 1024) {  // negative counts too ("-5 bytes")
        return std::to_string(bytes) + " bytes";
    }
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    const unsigned __int128 value = static_cast<uint64_t>(bytes);
    unsigned __int128 divisor = 1024;
    size_t unit = 0;
    // Move to the next unit once the value reaches 1000 of the current one.
    while (unit + 1 < sizeof(kUnits) / sizeof(kUnits[0]) && value >= divisor * 1000) {
        divisor *= 1024;
        ++unit;
    }
    int decimals;
    if (value < divisor * 10) {
        decimals = 2;
    } else if (value < divisor * 100) {
        decimals = 1;
    } else {
        decimals = 0;
    }
    unsigned __int128 scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    const uint64_t scaled = static_cast<uint64_t>(value * scale / divisor);  // truncated
    const uint64_t whole = scaled / static_cast<uint64_t>(scale);
    const uint64_t frac = scaled % static_cast<uint64_t>(scale);
    char text[64];
    if (decimals == 0) {
        std::snprintf(text, sizeof(text), "%llu %s", static_cast<unsigned long long>(whole),
                      kUnits[unit]);
    } else {
        std::snprintf(text, sizeof(text), "%llu.%0*llu %s", static_cast<unsigned long long>(whole),
                      decimals, static_cast<unsigned long long>(frac), kUnits[unit]);
    }
    return text;
}

uint64_t CMisc::UINT32ToUINT64(uint32_t high, uint32_t low) {
    return (static_cast<uint64_t>(high) << 32) | low;
}

void CMisc::UINT64ToUINT32(uint64_t v, uint32_t& high, uint32_t& low) {
    high = static_cast<uint32_t>(v >> 32);
    low = static_cast<uint32_t>(v & 0xFFFFFFFFu);
}

}  // namespace TrovUtil
