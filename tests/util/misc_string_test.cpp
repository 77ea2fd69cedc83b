// CMisc string helpers and conversions. Text is UTF-8; counts of "characters"
// are UTF-16 units; FindNoCase positions are byte offsets into the UTF-8 text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/misc/Misc.h"

using TrovUtil::CMisc;

namespace {

struct TrimCase {
    std::string in;
    std::string left, right, both;
};

TEST(MiscStringTest, TrimTable) {
    const std::vector<TrimCase> cases = {
        {" ab ", "ab ", " ab", "ab"},
        {"", "", "", ""},
        {"ab", "ab", "ab", "ab"},
        {"   ", "", "", ""},
        {"  a b  ", "a b  ", "  a b", "a b"},
        {"a  ", "a  ", "a", "a"},
        {"  a", "a", "  a", "a"},
        {" \xE6\x97\xA5 ", "\xE6\x97\xA5 ", " \xE6\x97\xA5", "\xE6\x97\xA5"},
    };
    for (const TrimCase& c : cases) {
        std::string l = c.in, r = c.in, b = c.in;
        EXPECT_EQ(CMisc::TrimLeft(l, ' '), c.left) << "[" << c.in << "]";
        EXPECT_EQ(CMisc::TrimRight(r, ' '), c.right) << "[" << c.in << "]";
        EXPECT_EQ(CMisc::Trim(b, ' '), c.both) << "[" << c.in << "]";
    }
}

TEST(MiscStringTest, TrimReturnsSameReferenceAndOtherCharacters) {
    std::string s = "xxabxx";
    EXPECT_EQ(&CMisc::Trim(s, 'x'), &s);
    EXPECT_EQ(s, "ab");
    std::string t = "\\\\a\\";
    EXPECT_EQ(CMisc::TrimLeft(t, '\\'), "a\\");
}

TEST(MiscStringTest, CharAndByteCounts) {
    struct Case {
        std::string s;
        uint64_t chars, bytes;
    };
    const std::vector<Case> cases = {
        {"", 0, 0},
        {"abc", 3, 3},
        {"\xC3\xA9", 1, 2},                  // é
        {"\xE6\x97\xA5\xE6\x9C\xAC", 2, 6},  // 日本
        {"\xF0\x9F\x98\x80", 2, 4},          // emoji: a surrogate pair, 2 units
        {"a\xFF"
         "b",
         3, 3},  // invalid byte: one unit per undecodable byte
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CMisc::GetCharCount(c.s), c.chars) << c.s;
        EXPECT_EQ(CMisc::GetByteCount(c.s), c.bytes) << c.s;
    }
}

TEST(MiscStringTest, GetCharCountInString) {
    EXPECT_EQ(CMisc::GetCharCountInString("a\\b\\c", '\\'), 2u);
    EXPECT_EQ(CMisc::GetCharCountInString("", ';'), 0u);
    EXPECT_EQ(CMisc::GetCharCountInString(";;;", ';'), 3u);
    EXPECT_EQ(CMisc::GetCharCountInString("abc", 'x'), 0u);
}

TEST(MiscStringTest, FindNoCaseTable) {
    struct Case {
        std::string text, pattern;
        unsigned pos;
    };
    const std::vector<Case> cases = {
        {"Report.TXT", "txt", 7},
        {"Report.TXT", "REPORT", 0},
        {"Report.TXT", "port.t", 2},
        {"Report.TXT", "doc", CMisc::NPOS},
        {"", "a", CMisc::NPOS},
        {"abc", "", 0},
        {"", "", 0},
        {"ab", "abc", CMisc::NPOS},
        // Non-ASCII letters match only themselves: É (C3 89) vs é (C3 A9).
        {"caf\xC3\xA9", "CAF\xC3\xA9", 0},
        {"caf\xC3\xA9", "caf\xC3\x89", CMisc::NPOS},
        // Full-width A (EF BC A1) and full-width a (EF BD 81) do not fold.
        {"\xEF\xBC\xA1", "\xEF\xBD\x81", CMisc::NPOS},
        // The position is a byte offset into the UTF-8 text.
        {"\xE6\x97\xA5x", "X", 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CMisc::FindNoCase(c.text, c.pattern), c.pos) << c.text << " / " << c.pattern;
    }
}

TEST(MiscStringTest, SplitStringTable) {
    struct Case {
        std::string text;
        char sep;
        std::vector<std::string> parts;
    };
    const std::vector<Case> cases = {
        {"", ';', {""}},
        {"a;b;", ';', {"a", "b", ""}},
        {";;", ';', {"", "", ""}},
        {"a", ';', {"a"}},
        {";a", ';', {"", "a"}},
        {"1.1100", '.', {"1", "1100"}},
        {"one\ntwo", '\n', {"one", "two"}},
        {"id1;id2;id3", ';', {"id1", "id2", "id3"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CMisc::SplitString(c.text, c.sep), c.parts) << "[" << c.text << "]";
    }
}

TEST(MiscStringTest, TokenizeTable) {
    struct Case {
        std::string text, delims;
        std::vector<std::string> parts;
    };
    const std::vector<Case> cases = {
        {"", ",", {}},
        {"a,,b", ",", {"a", "", "b"}},
        {",a", ",", {"", "a"}},
        {"a,", ",", {"a", ""}},
        {",", ",", {"", ""}},
        {"abc", ",", {"abc"}},
        {"a,b;c", ",;", {"a", "b", "c"}},
        {"a b", "", {"a b"}},
        // A non-ASCII delimiter is a whole character; other characters sharing its lead
        // byte are not cut: 、 (E3 80 81) splits, 。 (E3 80 82) does not.
        {"x\xE3\x80\x81y\xE3\x80\x82z", "\xE3\x80\x81", {"x", "y\xE3\x80\x82z"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> out;
        CMisc::Tokenize(out, c.text, c.delims);
        EXPECT_EQ(out, c.parts) << "[" << c.text << "]";
    }
}

TEST(MiscStringTest, TokenizeAppends) {
    std::vector<std::string> out = {"kept"};
    CMisc::Tokenize(out, "a,b", ",");
    EXPECT_EQ(out, (std::vector<std::string>{"kept", "a", "b"}));
    CMisc::Tokenize(out, "", ",");
    EXPECT_EQ(out.size(), 3u);
}

TEST(MiscStringTest, ConversionsCopyValidUtf8) {
    const std::vector<std::string> valid = {"", "abc", "\xE6\x97\xA5\xE6\x9C\xAC",
                                            "\xF0\x9F\x98\x80", std::string("a\0b", 3)};
    for (const std::string& s : valid) {
        std::string out = "old";
        EXPECT_EQ(CMisc::WChar2Char(s, out), 1);
        EXPECT_EQ(out, s);
        out = "old";
        EXPECT_EQ(CMisc::Char2WChar(s, out), 1);
        EXPECT_EQ(out, s);
        EXPECT_EQ(CMisc::TStr2Str(s), s);
        EXPECT_EQ(CMisc::Str2TStr(s), s);
        EXPECT_EQ(CMisc::TStr2WStr(s), s);
        EXPECT_EQ(CMisc::WStr2TStr(s), s);
    }
}

// Linux: names that are not valid UTF-8 fail cleanly; the output is left as it was.
TEST(MiscStringTest, ConversionsFailOnInvalidUtf8) {
    const std::vector<std::string> invalid = {
        "\xFF",              // never valid
        "abc\xC3",           // truncated sequence
        "\xC0\xAF",          // overlong "/"
        "\xED\xA0\x80",      // a surrogate encoded in UTF-8
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "caf\xE9",           // Latin-1 name on a Linux disk
    };
    for (const std::string& s : invalid) {
        std::string out = "old";
        EXPECT_EQ(CMisc::WChar2Char(s, out), 0);
        EXPECT_EQ(out, "old");
        EXPECT_EQ(CMisc::Char2WChar(s, out), 0);
        EXPECT_EQ(out, "old");
        EXPECT_EQ(CMisc::TStr2Str(s), "");
        EXPECT_EQ(CMisc::Str2TStr(s), "");
    }
}

TEST(MiscStringTest, Utf8ToUnicode) {
    struct Case {
        std::string in;
        std::u16string units;
    };
    const std::vector<Case> cases = {
        {"A", u"A"},
        {"AB", u"AB"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", u"\u65E5\u672C"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},  // all bytes, not up to a zero
    };
    for (const Case& c : cases) {
        char16_t* buffer = nullptr;
        unsigned count = 12345;
        ASSERT_EQ(CMisc::Utf8ToUnicode(c.in, &buffer, &count), 1);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(count, c.units.size());
        EXPECT_EQ(std::u16string(buffer, count), c.units);
        EXPECT_EQ(buffer[count], u'\0');  // count + 1 zeroed units
        delete[] buffer;
    }
}

TEST(MiscStringTest, Utf8ToUnicodeFailureLeavesOutputs) {
    char16_t sentinel[1] = {u'x'};
    for (const std::string& s : {std::string(), std::string("\xFF"), std::string("ab\xC3")}) {
        char16_t* buffer = sentinel;
        unsigned count = 77;
        EXPECT_EQ(CMisc::Utf8ToUnicode(s, &buffer, &count), 0);
        EXPECT_EQ(buffer, sentinel);
        EXPECT_EQ(count, 77u);
    }
}

}  // namespace
