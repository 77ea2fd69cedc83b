// The text catalogue: parsing rules and the shipped English catalogue, checked against the
// text numbers the source code uses.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "util/text/TextCatalogue.h"

using namespace TrovUtil;

#ifndef QUILLORA_SOURCE_DIR
#error "QUILLORA_SOURCE_DIR must name the source tree (tests/CMakeLists.txt)"
#endif

namespace {

namespace fs = std::filesystem;

const std::string kSourceDir = QUILLORA_SOURCE_DIR;
const std::string kShippedCatalogue = kSourceDir + "/resources/text/en.catalogue";
// The folders whose code shows texts.
const char* const kCodeFolders[] = {"util", "core", "net", "app", "tools"};

void AddNumber(const std::string& digits, std::set<uint32_t>& out) {
    const unsigned long long n = std::stoull(digits);
    if (n <= 0xFFFFFFFFull)
        out.insert(static_cast<uint32_t>(n));
}

// The text numbers one source file names, in every form the code uses:
//   LoadText(10231), CTextCatalogue::Instance().Text(10030) or .Has(10030);
//   a named constant "kText... = 10034" (or "kText...{10034}"), passed on to whatever
//   loads it;
//   a variable given to LoadText or Text whose numbers are assigned in the same file
//   ("uint32_t id = 10012; ... id = 10011; ... LoadText(id)").
std::set<uint32_t> TextNumbersIn(const std::string& source) {
    static const std::regex literal(R"(\b(?:LoadText|Text|Has)\s*\(\s*(\d+)[uU]?\s*\))");
    static const std::regex constant(R"(\bkText\w*\s*(?:=|\{)\s*(\d+))");
    static const std::regex variable(R"(\b(?:LoadText|Text)\s*\(\s*([A-Za-z_]\w*)\s*\))");
    std::set<uint32_t> out;
    // std::regex is slow; most files name no text at all.
    static const std::regex mentions(R"(kText|\b(?:LoadText|Text|Has)\s*\()");
    if (!std::regex_search(source, mentions))
        return out;
    for (const std::regex* re : {&literal, &constant}) {
        for (std::sregex_iterator it(source.begin(), source.end(), *re), end; it != end; ++it)
            AddNumber((*it)[1].str(), out);
    }
    std::set<std::string> names;
    for (std::sregex_iterator it(source.begin(), source.end(), variable), end; it != end; ++it)
        names.insert((*it)[1].str());
    for (const std::string& name : names) {
        const std::regex assigned("\\b" + name + R"(\s*(?:=|\{)\s*(\d+))");
        for (std::sregex_iterator it(source.begin(), source.end(), assigned), end; it != end;
             ++it)
            AddNumber((*it)[1].str(), out);
    }
    return out;
}

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The placeholders of a text in order, e.g. "%s,%d"; "%%" is a literal percent sign and not
// listed. A '%' that starts none of the conventional placeholders yields "?".
std::string Placeholders(const std::string& text) {
    static const char* const known[] = {"%llu", "%lld", "%s", "%d", "%u", "%c"};
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%')
            continue;
        if (text.compare(i, 2, "%%") == 0) {
            ++i;
            continue;
        }
        std::string found = "?";
        for (const char* k : known) {
            if (text.compare(i, std::char_traits<char>::length(k), k) == 0) {
                found = k;
                break;
            }
        }
        out += (out.empty() ? "" : ",") + found;
        if (found != "?")
            i += found.size() - 1;
    }
    return out;
}

class ShippedCatalogue : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // Load refuses a line that does not parse and a number given twice, naming the line.
        ASSERT_EQ(CTextCatalogue::Parse(ReadFile(kShippedCatalogue), texts, &error), 1)
            << kShippedCatalogue << ": " << error;
    }
    std::map<uint32_t, std::string> texts;
};

}  // namespace

TEST(TextCatalogue, ParsesNumbersEscapesAndComments) {
    std::map<uint32_t, std::string> texts;
    std::string error;
    ASSERT_EQ(CTextCatalogue::Parse("# c\n\n10\tTen\\nlines\r\n11\ta\\\\b\\tc\n", texts, &error), 1)
        << error;
    EXPECT_EQ(texts.at(10), "Ten\nlines");
    EXPECT_EQ(texts.at(11), "a\\b\tc");
}

TEST(TextCatalogue, RejectsBadLines) {
    const char* bad[] = {"10 no tab\n", "x\ttext\n", "1\ta\n1\tb\n", "\tempty number\n",
                         "99999999999\tbig\n", "1\t\xFF\n"};
    for (const char* text : bad) {
        std::map<uint32_t, std::string> texts{{1, "kept"}};
        std::string error;
        EXPECT_EQ(CTextCatalogue::Parse(text, texts, &error), 0) << text;
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(texts.at(1), "kept");
    }
}

TEST(TextCatalogue, ShippedCatalogueLoads) {
    CTextCatalogue& cat = CTextCatalogue::Instance();
    std::string error;
    ASSERT_EQ(cat.LoadDefault(&error), 1) << error;
    EXPECT_TRUE(cat.Has(10231));
    EXPECT_FALSE(cat.Text(10231).empty());
    EXPECT_EQ(cat.Text(4), "#4");  // a missing text is visible
}

TEST(TextNumberScan, FindsEveryFormTheCodeUses) {
    struct Case {
        const char* source;
        std::set<uint32_t> numbers;
    };
    const Case cases[] = {
        {"name = TrovUtil::LoadText(10231);", {10231}},
        {"s = CTextCatalogue::Instance().Text( 10030u ); ok = cat.Has(10031);", {10030, 10031}},
        {"constexpr uint32_t kTextFatal = 10030;\nconstexpr uint32_t kTextNoDrive{10033};",
         {10030, 10033}},
        {"uint32_t id = 10012;\nswitch (code) {\n case 2:\n  id = 10011;\n  break;\n}\n"
         "return TrovUtil::LoadText(id);",
         {10012, 10011}},
        // Numbers that are not texts: ports, limits, XML element texts, unrelated variables.
        {"uint32_t port = 10101; int64_t limitMs = 30000; return LoadText(id);", {}},
        {"uint32_t id = 10012; return Describe(id);", {}},
        {"info.strSSID = DeviceReply::Text(n, \"ssid\"); printf(\"%s\", j.Text().c_str());", {}},
        {"if (id == 10034) return;", {}},
        {"return LoadText(99999999999);", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextNumbersIn(c.source), c.numbers) << c.source;
}

TEST_F(ShippedCatalogue, HasEveryTextTheCodeUses) {
    std::map<uint32_t, std::vector<std::string>> used;  // number -> files naming it
    std::map<std::string, int> filesPerFolder;
    for (const char* folder : kCodeFolders) {
        const fs::path root = fs::path(kSourceDir) / folder;
        ASSERT_TRUE(fs::is_directory(root)) << root;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h"))
                continue;
            ++filesPerFolder[folder];
            for (uint32_t n : TextNumbersIn(ReadFile(entry.path())))
                used[n].push_back(fs::relative(entry.path(), kSourceDir).string());
        }
    }
    for (const char* folder : kCodeFolders)
        EXPECT_GT(filesPerFolder[folder], 0) << "no source files scanned in " << folder;
    ASSERT_FALSE(used.empty()) << "the scan found no text numbers at all in " << kSourceDir;

    std::string missing;
    for (const auto& [number, files] : used) {
        if (texts.count(number) != 0)
            continue;
        missing += "\n  " + std::to_string(number) + " (";
        for (size_t i = 0; i < files.size(); ++i)
            missing += (i ? ", " : "") + files[i];
        missing += ")";
    }
    EXPECT_TRUE(missing.empty()) << "text numbers the code uses but " << kShippedCatalogue
                                 << " lacks:" << missing;
}

// What each caller fills in. A text shown as it is must have no placeholder (it would show
// "%s" to the user); a formatted text must have exactly the placeholders its caller supplies,
// in that order. Add a line here with every new use of a formatted text.
TEST_F(ShippedCatalogue, TextsCarryThePlaceholdersTheirCallersFill) {
    struct Use {
        uint32_t id;
        const char* placeholders;
        bool folderName;  // the text becomes the name of a folder on the shared drive
        const char* caller;
    };
    const Use uses[] = {
        {10030, "", false, "start-up failure; the detail is appended in parentheses"},
        {10033, "", false, "start-up: TROV_DRIVE missing; detail appended"},
        {10034, "", false, "start-up: SOFTWARE_TYPE out of range; detail appended"},
        {10037, "", false, "start-up: a peer server cannot start; address appended"},
        {10231, "", true, "name of the default box created on an empty shared drive"},
        {10007, "", false, "quillora-cli: protocol code 4"},
        {10008, "", false, "quillora-cli: protocol code 5"},
        {10009, "", false, "quillora-cli: protocol code 3"},
        {10010, "", false, "quillora-cli: protocol code 16"},
        {10011, "", false, "quillora-cli: protocol code 2"},
        {10012, "", false, "quillora-cli: any other protocol code"},
        {10042, "", false, "quillora-cli: protocol code 18"},
        {10222, "", false, "quillora-cli: protocol code 19"},
        {10224, "", false, "quillora-cli: protocol code 20"},
        {11100, "%s", false, "member view waiting: the member's name"},
        {11101, "%s", false, "member view, properties: not answering, the member's name"},
        {11104, "%s", false, "properties waiting: the member's name"},
        {11121, "%u", false, "members list: a member's signal level"},
        {11122, "%s,%s", false, "members list: the free, then the total size of a drive"},
    };
    for (const Use& use : uses) {
        SCOPED_TRACE(std::to_string(use.id) + ": " + use.caller);
        const auto it = texts.find(use.id);
        ASSERT_TRUE(it != texts.end()) << "no wording";
        EXPECT_EQ(Placeholders(it->second), use.placeholders) << it->second;
        if (use.folderName) {
            const std::string& name = it->second;
            EXPECT_FALSE(name.empty());
            EXPECT_EQ(name.find_first_of("\\/:*?\"<>|\n\t"), std::string::npos) << name;
            EXPECT_NE(name.front(), ' ');
            EXPECT_NE(name.back(), ' ');
            EXPECT_NE(name.back(), '.');
        }
    }
}

TEST_F(ShippedCatalogue, EveryTextIsWordedWithConventionalPlaceholders) {
    EXPECT_EQ(Placeholders("%s copied %d of %u (%llu s, %lld, %c) 100%%"),
              "%s,%d,%u,%llu,%lld,%c");
    EXPECT_EQ(Placeholders("50% done"), "?");
    for (const auto& [number, text] : texts) {
        EXPECT_FALSE(text.empty()) << number << " has an empty wording";
        EXPECT_EQ(Placeholders(text).find('?'), std::string::npos)
            << number << ": a '%' that is neither a placeholder nor \"%%\": " << text;
    }
}
