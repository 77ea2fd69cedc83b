// The display list kept across starts: saved and read back in order (names with markup
// characters intact, an id given twice kept once), a missing file an empty list, a damaged
// one kept aside, and the one-view rule of Wi-Fi mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "app/member/DisplayList.h"
#include "tests/support/TempDir.h"

using TrovApp::DisplayedMember;
using TrovTest::TempDir;

TEST(DisplayListTest, SavedAndReadBack) {
    TempDir home;
    const std::string path = TrovApp::DisplayListPath(home.path());
    EXPECT_EQ(path, home / "DisplayList.xml");
    std::vector<DisplayedMember> read;
    EXPECT_TRUE(TrovApp::LoadDisplayList(path, read));
    EXPECT_TRUE(read.empty());

    const std::vector<DisplayedMember> list = {
        {"13400000000001", "192.168.1.20", "Bob & <Carol>"},
        {"13400000000002", "192.168.1.21", "Zoë \"Z\""},
        {"13400000000001", "10.0.0.9", "again"},  // the same member twice: kept once
        {"", "10.0.0.8", "no id"},                // no id: not kept
    };
    ASSERT_TRUE(TrovApp::SaveDisplayList(path, list));
    ASSERT_TRUE(TrovApp::LoadDisplayList(path, read));
    EXPECT_EQ(read, (std::vector<DisplayedMember>{list[0], list[1]}));

    EXPECT_EQ(TrovApp::DisplayListForMode(read, false).size(), 2u);
    EXPECT_EQ(TrovApp::DisplayListForMode(read, true), std::vector<DisplayedMember>{list[0]});
    EXPECT_TRUE(TrovApp::DisplayListForMode({}, true).empty());
}

TEST(DisplayListTest, DamagedFileIsKeptAside) {
    TempDir home;
    const std::string path = TrovApp::DisplayListPath(home.path());
    TrovTest::WriteFile(path, "<disp_member_id id=\"1\"");
    std::vector<DisplayedMember> read;
    EXPECT_FALSE(TrovApp::LoadDisplayList(path, read));
    EXPECT_TRUE(read.empty());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(TrovTest::ReadFile(path + ".damaged"), "<disp_member_id id=\"1\"");
}
