// Search matching and file-name rules.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "util/misc/Misc.h"

using TrovUtil::CMisc;

namespace {

struct MatchCase {
    std::string name, query;
    int expected;
};

void RunTable(const std::vector<MatchCase>& cases) {
    for (const MatchCase& c : cases) {
        EXPECT_EQ(CMisc::SearchRegularMatch(c.name, c.query), c.expected)
            << "name [" << c.name << "] query [" << c.query << "]";
    }
}

TEST(MatchTest, PartEdgeCases) {
    RunTable({
        {"Report2024.XLS", "report", 1},
        {"Report2024.XLS", "REPORT", 1},
        {"Report2024.XLS", "\"report xls\"", 0},
        {"Report2024.XLS", "report xls", 1},
        {"Report2024.XLS", "report NOT xls", 0},
        {"Report2024.doc", "report NOT xls", 1},
        {"Memo.txt", "memo OR report", 1},
        {"report.txt", "memo OR report", 1},
        {"minutes.txt", "memo OR report", 0},
        {"minutes.txt", "report OR", 1},
        {"Annual Report.pdf", "\"annual report\"", 1},
        {"Annual-Report.pdf", "\"annual report\"", 0},
        {"report and memo.txt", "report and memo", 1},
        {"report memo.txt", "report and memo", 0},  // "and" is an ordinary word
        {"anything", "", 1},
        {"anything", "    ", 1},
        {"", "", 1},
    });
}

TEST(MatchTest, KeywordsAndGroups) {
    RunTable({
        {"report.txt", "report AND txt", 1},
        {"report.txt", "report AND doc", 0},
        {"report.txt", "report txt", 1},
        {"report.txt", "OR memo", 1},         // an empty first group is satisfied
        {"report.txt", "memo OR OR doc", 1},  // two OR in a row: empty group
        {"report.txt", "report NOT", 1},      // NOT at the end changes nothing
        {"report.txt", "NOT", 1},
        {"report.txt", "NOT report", 0},
        {"report.txt", "NOT NOT report", 0},  // two NOT mean one
        {"report.txt", "NOT memo", 1},
        {"report.txt", "NOT memo NOT doc", 1},
        {"report.txt", "NOT memo NOT txt", 0},
        {"report.txt", "memo OR NOT doc", 1},
        {"report.txt", "AND", 1},  // only AND: skipped, group satisfied
        {"memo.txt", "Or", 0},     // keywords only in capitals: "or" is a word
        {"report.txt", "Or", 1},   // ... contained in "report"
        {"memo.txt", "Or memo", 0},
        {"memo.txt", "not memo", 0},  // "not" is a word that must be contained
        {"not memo.txt", "not memo", 1},
        {"memo.txt", "\"OR\" memo", 1},  // a quoted OR is the keyword too
        {"memo.txt", "x \"OR\" memo", 1},
        {"memo.txt", "x \"NOT\" memo", 0},
        {"a.txt", "b \"OR\" c", 0},
        {"xyz", "NOT AND", 1},  // the token after NOT is a word: "and"
        {"and", "NOT AND", 0},
        {"xyz", "a OR b OR xyz", 1},
        {"xyz", "a OR b OR c", 0},
        {"abc", "a b c OR d", 1},
        {"abd", "a b c OR d", 1},
        {"ab", "a b c OR e", 0},
    });
}

TEST(MatchTest, PhrasesAndQuotes) {
    RunTable({
        {"my report 2024.txt", "\"my report\" 2024", 1},
        {"my report 2024.txt", "2024 \"my report\"", 1},
        {"my report 2024.txt", "\"my report\" \"2024.txt\"", 1},
        {"my  report.txt", "\"my report\"", 0},  // spaces inside a phrase are kept
        {"my  report.txt", "\"my  report\"", 1},
        {"my  report.txt", "my  report", 1},  // two spaces between words: no empty word
        {"anything", "\"\"", 1},              // an empty phrase is in every name
        {"a\"b.txt", "a\"b", 1},              // quote inside a word: ordinary character
        {"ab.txt", "a\"b", 0},
        {"\"ab.txt", "\"ab", 1},  // opening quote without closing quote
        {"ab.txt", "\"ab", 0},
        {"x\" y.txt", "x\" y", 1},         // a closing pair with no opening pair
        {"report.txt", "\"report\"x", 0},  // closing quote not followed by space
        {"\"report\"x", "\"report\"x", 1},
        {"a b.txt", "\" a b \"", 0},  // the phrase " a b " has its spaces
        {" a b .txt", "\" a b \"", 1},
        {"report.txt", "\"REPORT\"", 1},  // phrases fold ASCII letters too
    });
}

TEST(MatchTest, CaseFoldingOnlyAsciiLetters) {
    RunTable({
        {"REPORT.TXT", "report.txt", 1},
        {"report.txt", "REPORT.TXT", 1},
        // Full-width letters: Ｒ (EF BC B2) and ｒ (EF BD 92) do not fold.
        {"\xEF\xBC\xB2"
         "eport",
         "\xEF\xBC\xB2", 1},
        {"\xEF\xBC\xB2"
         "eport",
         "\xEF\xBD\x92", 0},
        // Japanese: identical characters only. 報告書 contains 報告.
        {"\xE5\xA0\xB1\xE5\x91\x8A\xE6\x9B\xB8.doc", "\xE5\xA0\xB1\xE5\x91\x8A", 1},
        {"\xE5\xA0\xB1\xE5\x91\x8A\xE6\x9B\xB8.doc", "\xE5\xA0\xB1\xE7\x9F\xA5", 0},
        // É (C3 89) vs é (C3 A9): no folding outside ASCII.
        {"caf\xC3\xA9", "CAF\xC3\x89", 0},
        {"CAF\xC3\x89", "caf\xC3\x89", 1},
        // Substring anywhere, not at word boundaries.
        {"Report2024.XLS", "t20", 1},
    });
}

TEST(MatchTest, LongInputsStayFast) {
    // Worst-case shaped inputs: many tokens and long names; must not blow up.
    std::string name(4000, 'a');
    name += "b";
    std::string query;
    for (int i = 0; i < 400; ++i)
        query += std::string(20, 'a') + "c OR ";
    query += "\"" + std::string(50, 'a') + "b\"";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CMisc::SearchRegularMatch(name, query), 1);
    std::string manyQuotes;
    for (int i = 0; i < 2000; ++i)
        manyQuotes += " \"x";
    EXPECT_EQ(CMisc::SearchRegularMatch(name, manyQuotes), 0);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 2000);
}

TEST(MatchTest, FileNameRegularMatchTable) {
    struct Case {
        std::string name;
        int expected;
    };
    const std::vector<Case> cases = {
        {"report.txt", 1},
        {"a", 1},
        {"", 0},
        {std::string(260, 'n'), 1},
        {std::string(261, 'n'), 0},
        // Limits count UTF-16 units: 130 emoji are 260 units, 131 are 262.
        {[] {
             std::string s;
             for (int i = 0; i < 130; ++i)
                 s += "\xF0\x9F\x98\x80";
             return s;
         }(),
         1},
        {[] {
             std::string s;
             for (int i = 0; i < 131; ++i)
                 s += "\xF0\x9F\x98\x80";
             return s;
         }(),
         0},
        // 260 Japanese characters are 780 bytes but 260 units.
        {[] {
             std::string s;
             for (int i = 0; i < 260; ++i)
                 s += "\xE6\x97\xA5";
             return s;
         }(),
         1},
        {"a:b", 0},
        {"a/b", 0},
        {"a\\b", 0},
        {"a?b", 0},
        {"a<b", 0},
        {"a>b", 0},
        {"a|b", 0},
        {"a\"b", 0},
        {"a*b", 0},
        {":", 0},
        {"line\nbreak:", 0},  // the character class is found past a newline
        {"name with spaces.txt", 1},
        {"\xE5\xA0\xB1\xE5\x91\x8A.doc", 1},
        // Linux: a name must be valid UTF-8 and cannot hold a zero byte.
        {"caf\xE9", 0},
        {std::string("a\0b", 3), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CMisc::FileNameRegularMatch(c.name), c.expected) << c.name;
    }
}

TEST(MatchTest, FileNameRegularReplaceTable) {
    struct Case {
        std::string in;
        int result;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"a?b*c", 1, "abc"},
        {"abc", 0, "abc"},
        {"", 0, ""},
        {"/\\?<>|\"*:", 1, ""},
        {"C:\\dir\\file.txt", 1, "Cdirfile.txt"},
        {"a::b//c", 1, "abc"},
        {"\xE5\xA0\xB1:\xE5\x91\x8A", 1, "\xE5\xA0\xB1\xE5\x91\x8A"},
    };
    for (const Case& c : cases) {
        std::string s = c.in;
        EXPECT_EQ(CMisc::FileNameRegularReplace(s), c.result) << c.in;
        EXPECT_EQ(s, c.out) << c.in;
        if (c.result == 1) {
            EXPECT_EQ(CMisc::FileNameRegularReplace(s), 0);
        }
    }
}

}  // namespace
