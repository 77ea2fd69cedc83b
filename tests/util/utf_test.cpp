// UTF-8 <-> UTF-16 conversion: round trips, strictness, wire bytes and unit counts; XML escaping.
#include <gtest/gtest.h>

#include "util/text/Utf.h"
#include "util/text/XmlEscape.h"

using namespace TrovUtil;

TEST(Utf, RoundTripsEveryPlane) {
    // The texts cover UTF-8 sequences of one, two, three and four bytes, plus backslash and colon.
    const std::string texts[] = {
        "", "abc", "caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x98\x80 smile", "a\\b:c"};
    for (const std::string& t : texts) {
        std::u16string u;
        ASSERT_TRUE(Utf8ToUtf16(t, u)) << t;
        std::string back;
        ASSERT_TRUE(Utf16ToUtf8(u, back));
        EXPECT_EQ(back, t);
        // Utf16Length counts the UTF-16 units a conversion would give without building them.
        EXPECT_EQ(Utf16Length(t), u.size());
    }
    // One four-byte character above U+FFFF becomes two UTF-16 units.
    EXPECT_EQ(ToUtf16("\xF0\x9F\x98\x80").size(), 2u);  // surrogate pair
}

TEST(Utf, RejectsInvalidUtf8) {
    const std::string bad[] = {"\xFF", "\xC0\xAF" /* overlong */, "\xED\xA0\x80" /* surrogate */,
                               "\xE6\x97" /* cut short */, "\xF4\x90\x80\x80" /* > U+10FFFF */};
    for (const std::string& b : bad) {
        EXPECT_FALSE(IsValidUtf8(b));
        std::u16string u = u"old";
        EXPECT_FALSE(Utf8ToUtf16(b, u));
        // On failure the output is emptied, not left holding its earlier "old" value.
        EXPECT_TRUE(u.empty());
    }
    // The invalid byte counts as one unit here, so "a", 0xFF, "b" gives 3. The literal is split so
    // that b is not read as part of the \xFF hex escape.
    EXPECT_EQ(Utf16Length("a\xFF"
                          "b"),
              3u);
}

TEST(Utf, RejectsUnpairedSurrogates) {
    std::string out;
    // A lone high surrogate and a lone low surrogate both make the conversion fail.
    EXPECT_FALSE(Utf16ToUtf8(std::u16string(1, char16_t(0xD800)), out));
    EXPECT_FALSE(Utf16ToUtf8(std::u16string(1, char16_t(0xDC00)), out));
}

TEST(Utf, WireBytesAreLittleEndianAndStopAtZero) {
    EXPECT_EQ(ToUtf16LE("AB"), std::string("A\0B\0", 4));
    // Passing true adds a terminating zero unit after the text.
    EXPECT_EQ(ToUtf16LE("A", true), std::string("A\0\0\0", 4));
    const std::string wire("h\0i\0\0\0x\0", 8);
    std::string text;
    // Reading stops at the first zero unit, so the "x" after it is dropped.
    ASSERT_TRUE(FromUtf16LE(wire.data(), wire.size(), text));
    EXPECT_EQ(text, "hi");
    ASSERT_TRUE(FromUtf16LE("h\0i", 3, text));  // odd last byte ignored
    EXPECT_EQ(text, "h");
}

TEST(XmlEscape, EscapesWhatXmlReadersWouldChange) {
    // Tab, newline and carriage return become numeric references; the non-ASCII é passes through
    // as its UTF-8 bytes.
    EXPECT_EQ(TrovUtil::XmlEscaped("a&b<c>d\"e'f\tg\nh\ri \xC3\xA9"),
              "a&amp;b&lt;c&gt;d&quot;e&apos;f&#9;g&#10;h&#13;i \xC3\xA9");
    std::string out = "x=";
    TrovUtil::AppendXmlEscaped(out, "");
    // Appending an empty text leaves the existing content unchanged.
    EXPECT_EQ(out, "x=");
}
