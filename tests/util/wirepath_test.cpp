// Wire path text <-> local path text.
#include <gtest/gtest.h>

#include "util/path/WirePath.h"

using namespace TrovUtil;

// Two leading backslashes mean Network, and a single letter followed by a colon means DriveLetter.
// A leading slash means LocalAbsolute. A single leading backslash, an empty path, "ab:c" and "1:b"
// all stay Relative.
TEST(WirePath, Classification) {
    struct Case {
        const char* wire;
        WirePathKind kind;
    } cases[] = {
        {"a\\b", WirePathKind::Relative},       {"\\a", WirePathKind::Relative},
        {"", WirePathKind::Relative},           {"/srv/recv", WirePathKind::LocalAbsolute},
        {"C:\\x", WirePathKind::DriveLetter},   {"c:", WirePathKind::DriveLetter},
        {"\\\\host\\s", WirePathKind::Network}, {"ab:c", WirePathKind::Relative},
        {"1:b", WirePathKind::Relative},
    };
    for (const Case& c : cases) EXPECT_EQ(ClassifyWirePath(c.wire), c.kind) << c.wire;
}

TEST(WirePath, SplitDropsEmptyPartsAndKeepsDots) {
    // Both slash and backslash split, and the empty parts from doubled, leading or trailing
    // separators are dropped.
    EXPECT_EQ(SplitWirePath("\\a\\\\b/c\\"), (std::vector<std::string>{"a", "b", "c"}));
    // ".." is kept as a part, not resolved.
    EXPECT_EQ(SplitWirePath("..\\x"), (std::vector<std::string>{"..", "x"}));
    EXPECT_TRUE(SplitWirePath("\\").empty());
}

TEST(WirePath, LocalAndWireForms) {
    EXPECT_EQ(WireToLocal("/srv/drive/", "a\\b"), "/srv/drive/a/b");
    // An empty wire path maps to the root itself, without its trailing slash. The root "/" keeps
    // its single slash, so "a" becomes "/a".
    EXPECT_EQ(WireToLocal("/srv/drive/", ""), "/srv/drive");
    EXPECT_EQ(WireToLocal("/", "a"), "/a");
    EXPECT_EQ(LocalToWire("/srv/drive/", "/srv/drive/a/b"), "a\\b");
    EXPECT_EQ(LocalToWire("/srv/drive/", "/srv/drive"), "");
    // "/srv/drive2" lies outside the root "/srv/drive/", so the local path comes back unchanged.
    EXPECT_EQ(LocalToWire("/srv/drive/", "/srv/drive2/a"), "/srv/drive2/a");
    EXPECT_EQ(LocalToWire("/", "/a/b"), "a\\b");
    EXPECT_EQ(JoinWirePath({"a", "b"}), "a\\b");
}
