// The text catalogue: parsing rules and the shipped English catalogue.
#include <gtest/gtest.h>

#include "util/text/TextCatalogue.h"

using namespace TrovUtil;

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
