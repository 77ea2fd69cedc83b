// CMisc number helpers.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "util/misc/Misc.h"

using TrovUtil::CMisc;

namespace {

// These limits are used where conversions clamp on overflow and for round trips at the ends of the
// range.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr uint64_t kUMax = std::numeric_limits<uint64_t>::max();

TEST(MiscNumberTest, StringToInt64Table) {
    struct Case {
        std::string s;
        int base;
        int64_t v;
    };
    // Leading white space and one optional sign are accepted. Base 0 picks 16 for "0x", 8 for a
    // leading "0" and 10 otherwise. Parsing stops at the first digit invalid for the base. No
    // digits, or a base outside 2..36, gives 0, and overflow clamps to the int64 ends. Traced:
    // "019" in base 0 reads octal "01" and stops at 9, giving 1; "1012" in base 2 reads "101",
    // giving 5; "zz" in base 36 is 35*36+35 = 1295.
    const std::vector<Case> cases = {
        {"0", 10, 0},
        {"123", 10, 123},
        {"-123", 10, -123},
        {"+123", 10, 123},
        {"  \t\n42", 10, 42},  // leading white space
        {"42abc", 10, 42},     // stops at the first non-digit
        {"12 34", 10, 12},
        {"abc", 10, 0},  // no digits
        {"", 10, 0},
        {"-", 10, 0},
        {" - 5", 10, 0},  // no space between sign and digits
        {"ff", 16, 255},
        {"FF", 16, 255},
        {"0x1A", 16, 26},
        {"0X1a", 16, 26},
        {"0x", 16, 0},
        {"0x1A", 0, 26},  // base 0: prefix decides
        {"010", 0, 8},
        {"10", 0, 10},
        {"019", 0, 1},    // octal stops at 9
        {"0x1A", 10, 0},  // "0" then stops at x
        {"777", 8, 511},
        {"1012", 2, 5},
        {"zz", 36, 1295},
        {"10", 1, 0},  // invalid bases
        {"10", 37, 0},
        {"10", -1, 0},
        {"9223372036854775807", 10, kMax},
        {"9223372036854775808", 10, kMax},  // clamps
        {"99999999999999999999999", 10, kMax},
        {"-9223372036854775808", 10, kMin},
        {"-9223372036854775809", 10, kMin},  // clamps
        {"-99999999999999999999999", 10, kMin},
        {"7fffffffffffffff", 16, kMax},
        {"8000000000000000", 16, kMax},
        {"-8000000000000000", 16, kMin},
        {"\xEF\xBC\x91", 10, 0},  // full-width digit one is not a digit
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CMisc::StringToInt64(c.s, c.base), c.v) << "[" << c.s << "] base " << c.base;
    }
}

TEST(MiscNumberTest, StringToUInt64Table) {
    struct Case {
        std::string s;
        int base;
        uint64_t v;
    };
    // Unsigned parsing accepts a minus sign and negates the value modulo 2^64, so -1 gives the
    // maximum and -2 one less. A magnitude past the maximum clamps to the maximum before the sign
    // is applied.
    const std::vector<Case> cases = {
        {"0", 10, 0},
        {"18446744073709551615", 10, kUMax},
        {"18446744073709551616", 10, kUMax},  // clamps
        {"99999999999999999999999", 10, kUMax},
        {"-1", 10, kUMax},  // negated in unsigned arithmetic
        {"-2", 10, kUMax - 1},
        {"-18446744073709551616", 10, kUMax},  // overflow wins over the sign
        {"ffffffffffffffff", 16, kUMax},
        {"0x10", 0, 16},
        {" 4294967296", 10, 4294967296ULL},
        {"12x", 10, 12},
        {"x", 10, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CMisc::StringToUInt64(c.s, c.base), c.v) << "[" << c.s << "] base " << c.base;
    }
}

// The output is plain decimal with a leading minus for negatives.
TEST(MiscNumberTest, NumberToStringFullText) {
    EXPECT_EQ(CMisc::Int64ToString(0), "0");
    EXPECT_EQ(CMisc::Int64ToString(-42), "-42");
    EXPECT_EQ(CMisc::Int64ToString(1234567890123LL), "1234567890123");  // no grouping
    EXPECT_EQ(CMisc::Int64ToString(kMax), "9223372036854775807");
    // 20 characters: the full text is produced, nothing is cut.
    EXPECT_EQ(CMisc::Int64ToString(kMin), "-9223372036854775808");
    EXPECT_EQ(CMisc::UInt64ToString(0), "0");
    EXPECT_EQ(CMisc::UInt64ToString(kUMax), "18446744073709551615");
}

// Printing and then parsing in base 10 must give back each value, including the range ends, so
// neither direction clamps or cuts a valid value.
TEST(MiscNumberTest, NumberRoundTrip) {
    for (int64_t v : {int64_t{0}, int64_t{1}, int64_t{-1}, kMin, kMax, int64_t{1} << 40}) {
        EXPECT_EQ(CMisc::StringToInt64(CMisc::Int64ToString(v), 10), v);
    }
    for (uint64_t v : {uint64_t{0}, kUMax, uint64_t{1} << 63}) {
        EXPECT_EQ(CMisc::StringToUInt64(CMisc::UInt64ToString(v), 10), v);
    }
}

TEST(MiscNumberTest, StrFormatByteSizeTable) {
    struct Case {
        int64_t bytes;
        std::string text;
    };
    // Below 1024 the value is printed whole with "bytes". Otherwise it is divided by 1024 until it
    // is under 1000 of a unit, then shown with three significant digits, truncated. Traced:
    // 1340/1024 = 1.308 gives "1.30"; 23506/1024 = 22.95 gives "22.9"; 1024000/1024 = 1000 KB
    // moves on to MB, where 0.976 gives "0.97"; kMax is just under 8 EB, giving "7.99 EB".
    const std::vector<Case> cases = {
        // The examples of PORTING.md.
        {532, "532 bytes"},
        {1340, "1.30 KB"},
        {23506, "22.9 KB"},
        {2400016, "2.28 MB"},
        {2400000000LL, "2.23 GB"},
        // Boundaries.
        {0, "0 bytes"},
        {1, "1 bytes"},
        {1023, "1023 bytes"},
        {1024, "1.00 KB"},
        {1025, "1.00 KB"},  // truncated, not rounded
        {2047, "1.99 KB"},
        {10239, "9.99 KB"},
        {10240, "10.0 KB"},
        {102399, "99.9 KB"},
        {102400, "100 KB"},
        {1023999, "999 KB"},
        {1024000, "0.97 MB"},  // 1000 KB and above: the next unit
        {1048575, "0.99 MB"},
        {1048576, "1.00 MB"},
        {1073741824LL, "1.00 GB"},
        {1099511627776LL, "1.00 TB"},
        {1125899906842624LL, "1.00 PB"},
        {1152921504606846976LL, "1.00 EB"},
        {kMax, "7.99 EB"},
        {-5, "-5 bytes"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CMisc::StrFormatByteSizeW(c.bytes), c.text) << c.bytes;
    }
}

// UINT32ToUINT64 puts its first argument in the upper 32 bits and its second in the lower 32 bits.
// UINT64ToUINT32 splits the value back into the same order, high then low.
TEST(MiscNumberTest, Split64) {
    EXPECT_EQ(CMisc::UINT32ToUINT64(1, 2), (uint64_t{1} << 32) + 2);
    uint32_t high = 0, low = 0;
    CMisc::UINT64ToUINT32((uint64_t{1} << 32) + 2, high, low);
    EXPECT_EQ(high, 1u);
    EXPECT_EQ(low, 2u);
    CMisc::UINT64ToUINT32(kUMax, high, low);
    EXPECT_EQ(high, 0xFFFFFFFFu);
    EXPECT_EQ(low, 0xFFFFFFFFu);
    EXPECT_EQ(CMisc::UINT32ToUINT64(0xFFFFFFFFu, 0xFFFFFFFFu), kUMax);
    EXPECT_EQ(CMisc::UINT32ToUINT64(0, 0xFFFFFFFFu), 0xFFFFFFFFull);
}

}  // namespace
