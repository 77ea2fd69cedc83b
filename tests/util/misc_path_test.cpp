// CMisc path-text helpers. Backslash text keeps the results peers rely on; "/" separates
// too; a path starting with "/" is a POSIX path in which only "/" separates and a backslash
// or a colon is part of a name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/misc/Misc.h"

using TrovUtil::CMisc;

namespace {

TEST(MiscPathTest, SplitPathTable) {
    struct Case {
        std::string path, drive, dir, fname, ext;
    };
    const std::vector<Case> cases = {
        {"C:\\data\\box\\file.txt", "C:", "\\data\\box\\", "file", ".txt"},
        {"C:\\data\\box\\", "C:", "\\data\\box\\", "", ""},
        {"C:\\", "C:", "\\", "", ""},
        {"C:", "C:", "", "", ""},
        {"C:file.txt", "C:", "", "file", ".txt"},
        {"file.tar.gz", "", "", "file.tar", ".gz"},
        {"file", "", "", "file", ""},
        {"file.", "", "", "file", "."},
        {".profile", "", "", "", ".profile"},
        {"", "", "", "", ""},
        {"box\\sub.d\\name", "", "box\\sub.d\\", "name",
         ""},  // the dot of a folder is no extension
        {"\\box\\a.b", "", "\\box\\", "a", ".b"},
        {"C:/data/file.txt", "C:", "/data/", "file", ".txt"},  // "/" separates too
        {"box/sub\\x.y", "", "box/sub\\", "x", ".y"},
        {"1:x", "", "", "1:x", ""},  // a drive is a letter and a colon
        // POSIX paths.
        {"/home/u/file.txt", "", "/home/u/", "file", ".txt"},
        {"/", "", "/", "", ""},
        {"/home/u/.bashrc", "", "/home/u/", "", ".bashrc"},
        {"/srv/a:b.txt", "", "/srv/", "a:b", ".txt"},          // colon: ordinary character
        {"/srv/we\\ird.txt", "", "/srv/", "we\\ird", ".txt"},  // backslash: part of the name
        {"/srv/dir.d/name", "", "/srv/dir.d/", "name", ""},
        {"/c:/x", "", "/c:/", "x", ""},
        {"/srv/\xE6\x97\xA5\xE6\x9C\xAC.txt", "", "/srv/", "\xE6\x97\xA5\xE6\x9C\xAC", ".txt"},
    };
    for (const Case& c : cases) {
        std::string drive = "x", dir = "x", fname = "x", ext = "x";
        CMisc::SplitPath(c.path, drive, dir, fname, ext);
        EXPECT_EQ(drive, c.drive) << c.path;
        EXPECT_EQ(dir, c.dir) << c.path;
        EXPECT_EQ(fname, c.fname) << c.path;
        EXPECT_EQ(ext, c.ext) << c.path;
        EXPECT_EQ(CMisc::GetNameFromPath(c.path), c.fname) << c.path;
        EXPECT_EQ(CMisc::GetNameWithExtFromPath(c.path), c.fname + c.ext) << c.path;
    }
}

TEST(MiscPathTest, SplitPathKeepsLongComponents) {
    const std::string longName(300, 'n');
    std::string drive, dir, fname, ext;
    CMisc::SplitPath("C:\\" + longName + ".txt", drive, dir, fname, ext);
    EXPECT_EQ(fname, longName);  // not cut at 259
    EXPECT_EQ(ext, ".txt");
}

TEST(MiscPathTest, MakePathFiveTable) {
    struct Case {
        std::string drive, dir, fname, ext, result;
    };
    const std::vector<Case> cases = {
        {"C", "\\data", "file", "txt", "C:\\data\\file.txt"},
        {"C:", "\\data\\", "file", ".txt", "C:\\data\\file.txt"},
        {"", "data", "file", "", "data\\file"},
        {"", "", "file", "txt", "file.txt"},
        {"", "", "", "", ""},
        {"D", "", "", "", "D:"},
        {"", "data/", "f", "", "data/f"},              // ends in "/": no backslash added
        {"", "/home/u", "f", "txt", "/home/u/f.txt"},  // POSIX folder: "/" is added
        {"", "/home/u/", "a:b", "", "/home/u/a:b"},
    };
    for (const Case& c : cases) {
        std::string result = "old";
        CMisc::MakePath(result, c.drive, c.dir, c.fname, c.ext);
        EXPECT_EQ(result, c.result);
    }
}

TEST(MiscPathTest, MakePathTwoTable) {
    struct Case {
        std::string base, rel, result;
    };
    const std::vector<Case> cases = {
        // Reference results for wire-style text.
        {"C:\\data\\", "box", "C:\\data\\box"},
        {"C:\\data", "\\box", "C:\\data\\box"},
        {"C:\\data\\", "", "C:\\data"},
        {"C:\\x", "D:\\y", "D:\\y"},
        {"C:\\data", "box\\file.txt", "C:\\data\\box\\file.txt"},
        {"C:\\data\\", "\\box", "C:\\data\\box"},
        {"", "box", "\\box"},
        {"", "", ""},
        {"box", "file", "box\\file"},
        {"C:\\data/", "box", "C:\\data\\box"},  // one trailing "/" is removed too
        {"C:\\", "d:x", "d:x"},                 // drive colon at index 1: absolute
        // Linux: a colon elsewhere is an ordinary character, not "absolute".
        {"C:\\data", "a:b", "a:b"},  // index 1 after a letter: still a drive
        {"C:\\data", "ab:c", "C:\\data\\ab:c"},
        {"C:\\data", "\\x:y", "C:\\data\\x:y"},
        {"/srv/drive", "box:2024", "/srv/drive/box:2024"},
        // Linux: a leading "/" is absolute.
        {"C:\\data", "/home/u", "/home/u"},
        {"/srv/drive/", "/tmp/x", "/tmp/x"},
        // POSIX bases join with "/"; a leading backslash of the relative text is the joint.
        {"/srv/drive/", "box", "/srv/drive/box"},
        {"/srv/drive", "box", "/srv/drive/box"},
        {"/srv/drive", "\\box", "/srv/drive/box"},
        {"/srv/drive/", "", "/srv/drive"},
        {"/", "box", "/box"},
        {"/", "", "/"},
        {"/", "\\box", "/box"},
        // The relative text is otherwise kept: conversion of wire paths is done elsewhere.
        {"/srv/drive", "box\\sub", "/srv/drive/box\\sub"},
        // A POSIX base ending in a backslash: the backslash is part of the name.
        {"/srv/we\\", "x", "/srv/we\\/x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CMisc::MakePath(c.base, c.rel), c.result) << c.base << " + " << c.rel;
    }
}

TEST(MiscPathTest, GetParentDirectoryTable) {
    struct Case {
        std::string path, parent;
    };
    const std::vector<Case> cases = {
        {"C:\\a\\b\\", "C:\\a"},
        {"C:\\a\\b", "C:\\a"},
        {"C:\\a", "C:"},
        {"C:\\", "C:"},
        {"C:", "C:"},
        {"name", "name"},
        {"", ""},
        {"\\a", ""},
        {"\\", ""},
        {"box\\sub", "box"},
        {"box/sub", "box"},  // "/" separates too
        {"C:/a/b", "C:/a"},
        // POSIX paths: the root plays the part of "C:".
        {"/a/b", "/a"},
        {"/a/b/", "/a"},
        {"/a", "/"},
        {"/a/", "/"},
        {"/", "/"},
        {"//", "/"},
        {"/srv/we\\ird", "/srv"},  // a backslash is part of the name
        {"/srv/a\\b\\c", "/srv"},
        {"/srv/x:y/z", "/srv/x:y"},
    };
    for (const Case& c : cases) {
        std::string p = c.path;
        EXPECT_EQ(&CMisc::GetParentDirectory(p), &p);
        EXPECT_EQ(p, c.parent) << c.path;
    }
}

TEST(MiscPathTest, GetParentDirectoryRepeatedReachesFixedPoint) {
    std::string p = "C:\\a\\b";
    const std::vector<std::string> steps = {"C:\\a", "C:", "C:"};
    for (const std::string& expected : steps) {
        EXPECT_EQ(CMisc::GetParentDirectory(p), expected);
    }
    // The POSIX walk ends at "/", which stays "/", so "stop when nothing changes" loops end.
    std::string q = "/home/u/x";
    const std::vector<std::string> posixSteps = {"/home/u", "/home", "/", "/"};
    for (const std::string& expected : posixSteps) {
        EXPECT_EQ(CMisc::GetParentDirectory(q), expected);
    }
    for (std::string start : {std::string("/a/b/c/d"), std::string("C:\\a\\b\\c"),
                              std::string("a\\b\\c"), std::string("\\a\\b")}) {
        int steps = 0;
        for (;;) {
            const std::string before = start;
            CMisc::GetParentDirectory(start);
            ++steps;
            if (start == before)
                break;
            ASSERT_LT(steps, 10) << start;
        }
    }
}

TEST(MiscPathTest, BackSlashHelpersTable) {
    struct Case {
        std::string path, addLast, removeLast, addFirst, removeFirst;
    };
    const std::vector<Case> cases = {
        {"", "", "", "", ""},
        {"a", "a\\", "a", "\\a", "a"},
        {"a\\", "a\\", "a", "\\a\\", "a\\"},
        {"\\a", "\\a\\", "\\a", "\\a", "a"},
        {"\\", "\\", "", "\\", ""},
        {"\\\\a\\\\", "\\\\a\\\\", "\\\\a\\", "\\\\a\\\\", "\\a\\\\"},  // one only
        {"C:\\data", "C:\\data\\", "C:\\data", "\\C:\\data", "C:\\data"},
        {"a/", "a/", "a", "\\a/", "a/"},  // "/" counts as a trailing separator
        // POSIX paths: "/" is added; only "/" is removed; the root stays; a leading "/" stays.
        {"/srv/x", "/srv/x/", "/srv/x", "/srv/x", "/srv/x"},
        {"/srv/x/", "/srv/x/", "/srv/x", "/srv/x/", "/srv/x/"},
        {"/", "/", "/", "/", "/"},
        {"/srv/we\\", "/srv/we\\/", "/srv/we\\", "/srv/we\\", "/srv/we\\"},
    };
    for (const Case& c : cases) {
        std::string a = c.path, b = c.path, d = c.path, e = c.path;
        EXPECT_EQ(CMisc::AddPathLastBackSlash(a), c.addLast) << c.path;
        EXPECT_EQ(CMisc::RemovePathLastBackSlash(b), c.removeLast) << c.path;
        EXPECT_EQ(CMisc::AddPathFirstBackSlash(d), c.addFirst) << c.path;
        EXPECT_EQ(CMisc::RemovePathFirstBackSlash(e), c.removeFirst) << c.path;
    }
}

TEST(MiscPathTest, HelpersChain) {
    std::string p = "box";
    EXPECT_EQ(CMisc::AddPathLastBackSlash(CMisc::AddPathFirstBackSlash(p)), "\\box\\");
    EXPECT_EQ(p, "\\box\\");
    EXPECT_EQ(CMisc::RemovePathFirstBackSlash(CMisc::RemovePathLastBackSlash(p)), "box");
}

}  // namespace
