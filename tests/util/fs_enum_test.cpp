// CEnumFiles::Run, CMisc::EnumFiles and GetFilesInFolder on Linux: walk order,
// levels, stopping, cancel, names that are not UTF-8, links, names with "\" and ":".
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"
#include "util/fs/EnumFiles.h"
#include "util/misc/Misc.h"

using TrovTest::MakeDirs;
using TrovTest::TempDir;
using TrovTest::WriteFile;
using TrovUtil::CEnumFiles;
using TrovUtil::CMisc;
using TrovUtil::WIN32_FIND_DATAW;

namespace {

// One Handle call: the name, the level passed, and whether the 0x10 attribute bit was set, which
// folder entries carry.
struct Seen {
    std::string name;
    unsigned level;
    bool folder;
};

// Records every entry Run reports. Returning 0 for stopAt ends only the current folder. cancelOn
// sets the caller's cancel flag from inside the walk.
class Recorder : public CEnumFiles {
public:
    std::vector<Seen> seen;
    std::string stopAt;       // Handle returns 0 for this name
    int* cancelOn = nullptr;  // set to 1 after the first entry
    int Handle(WIN32_FIND_DATAW* e, unsigned int lv) override {
        // Run keeps its level member in step with the level it passes to Handle.
        EXPECT_EQ(lv, level);
        seen.push_back({e->cFileName, lv, (e->dwFileAttributes & 0x10) != 0});
        if (cancelOn) *cancelOn = 1;
        return e->cFileName == stopAt ? 0 : 1;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> n;
        for (const auto& s : seen) n.push_back(s.name);
        return n;
    }
};

// a/b/f plus a/c.txt and a/z.txt: the tree of the classic walk-order case.
void MakeTree(const TempDir& t) {
    MakeDirs(t / "a/b");
    WriteFile(t / "a/b/f", "ff");
    WriteFile(t / "a/c.txt", "c");
    WriteFile(t / "a/z.txt", "z");
}

TEST(FsEnumTest, FoldersAfterContentsReportsChildFirstWithLevels) {
    TempDir t;
    MakeTree(t);
    Recorder r;
    int cancel = 0;
    // The second argument enters subfolders and the third reports a folder after its contents.
    // Level 1 marks entries directly in "a" and level 2 marks those in "b". The asserted lists
    // show entries in byte order of name.
    r.Run(t / "a", 1, 1, cancel);
    ASSERT_EQ(r.Names(), (std::vector<std::string>{"f", "b", "c.txt", "z.txt"}));
    EXPECT_EQ(r.seen[0].level, 2u);
    EXPECT_EQ(r.seen[1].level, 1u);
    EXPECT_TRUE(r.seen[1].folder);
    EXPECT_EQ(r.seen[2].level, 1u);
    // level returns to 0 once Run is done.
    EXPECT_EQ(r.level, 0u);  // 0 outside Run
}

TEST(FsEnumTest, FoldersBeforeContentsAndFlatWalk) {
    TempDir t;
    MakeTree(t);
    int cancel = 0;
    Recorder before;
    before.Run(t / "a/", 1, 0, cancel);  // a trailing "/" is fine
    EXPECT_EQ(before.Names(), (std::vector<std::string>{"b", "f", "c.txt", "z.txt"}));
    Recorder flat;
    // Without the second argument, "b" is reported but not entered, so "f" is missing.
    flat.Run(t / "a", 0, 0, cancel);
    EXPECT_EQ(flat.Names(), (std::vector<std::string>{"b", "c.txt", "z.txt"}));
}

TEST(FsEnumTest, ZeroFromHandleStopsOnlyThatFolder) {
    TempDir t;
    MakeDirs(t / "a/b");
    WriteFile(t / "a/b/1", "");
    WriteFile(t / "a/b/2", "");
    WriteFile(t / "a/c", "");
    Recorder r;
    r.stopAt = "1";
    int cancel = 0;
    // Returning 0 at "1" skips "2", the rest of "b". The walk then resumes in "a" with "c".
    r.Run(t / "a", 1, 0, cancel);
    EXPECT_EQ(r.Names(), (std::vector<std::string>{"b", "1", "c"}));  // "2" skipped, "c" not
}

TEST(FsEnumTest, CancelFlagStopsWholeWalk) {
    TempDir t;
    MakeTree(t);
    Recorder r;
    int cancel = 0;
    r.cancelOn = &cancel;
    // The flag is set while handling "b", so nothing after it is reported, not even the contents
    // of "b".
    r.Run(t / "a", 1, 0, cancel);
    EXPECT_EQ(r.Names(), (std::vector<std::string>{"b"}));
}

TEST(FsEnumTest, RefusedAndMissingFoldersReportNothing) {
    TempDir t;
    int cancel = 0;
    // Empty, backslash-led, server-share and missing folders report nothing, and level stays 0.
    for (const std::string& folder : {std::string(), std::string("\\"), std::string("\\x"),
                                      std::string("\\\\server\\share"), t / "missing"}) {
        Recorder r;
        r.Run(folder, 1, 0, cancel);
        EXPECT_TRUE(r.seen.empty()) << folder;
        EXPECT_EQ(r.level, 0u);
    }
}

TEST(FsEnumTest, NamesThatAreNotUtf8AreSkipped) {
    TempDir t;
    WriteFile(t / "ok", "");
    WriteFile(t.path() + "/bad\xff\xfe", "");
    WriteFile(t.path() + "/caf\xc3\xa9", "");  // valid UTF-8 stays
    Recorder r;
    int cancel = 0;
    r.Run(t.path(), 0, 0, cancel);
    // The name with bytes 0xFF 0xFE is left out without an error. The valid UTF-8 name stays and
    // sorts before "ok".
    EXPECT_EQ(r.Names(), (std::vector<std::string>{"caf\xc3\xa9", "ok"}));
}

TEST(FsEnumTest, BackslashAndColonAreOrdinaryNameCharacters) {
    TempDir t;
    MakeDirs(t / "dir\\with:colon");
    WriteFile(t / "dir\\with:colon/a\\b:c.txt", "x");
    Recorder r;
    int cancel = 0;
    r.Run(t.path(), 1, 0, cancel);
    // Neither "\" nor ":" splits a name, so the folder is entered and its file reported at level
    // 2.
    EXPECT_EQ(r.Names(), (std::vector<std::string>{"dir\\with:colon", "a\\b:c.txt"}));
    EXPECT_EQ(r.seen[1].level, 2u);
}

TEST(FsEnumTest, LinksAreFileEntriesAndNotFollowed) {
    TempDir t;
    TempDir outside;
    WriteFile(outside / "secret", "s");
    MakeDirs(t / "a");
    ASSERT_EQ(symlink(outside.path().c_str(), (t / "a/link").c_str()), 0);
    Recorder r;
    int cancel = 0;
    r.Run(t / "a", 1, 0, cancel);
    // The link to a folder is one entry without the folder bit and is not entered, so "secret"
    // does not appear.
    ASSERT_EQ(r.Names(), (std::vector<std::string>{"link"}));
    EXPECT_FALSE(r.seen[0].folder);
    // The folder given to Run may itself be a link: it is listed.
    Recorder top;
    // A link given as the starting folder is listed: its target's entries come back.
    top.Run(t / "a/link", 1, 0, cancel);
    EXPECT_EQ(top.Names(), (std::vector<std::string>{"secret"}));
}

struct CallbackLog {
    std::vector<std::string> items;  // folder + name
};

// Callback for EnumFiles: it counts each call in counter, records folder plus name in the
// CallbackLog passed as ctx, and returns 1 to continue.
int Collect(const std::string& folder, WIN32_FIND_DATAW* e, unsigned& counter, void* ctx) {
    ++counter;
    static_cast<CallbackLog*>(ctx)->items.push_back(folder + e->cFileName);
    return 1;
}

TEST(FsEnumTest, EnumFilesGivesFolderWithTrailingSlashAndCounter) {
    TempDir t;
    MakeTree(t);
    std::string folder = t / "a";
    int cancel = 0;
    unsigned counter = 0;
    CallbackLog log;
    // The folder gains a trailing "/" in place. Each entry arrives with its own folder, so "f"
    // comes as a + "b/" + "f". "b" precedes its contents because the third argument is 0. Only
    // Collect changes counter, giving 4.
    CMisc::EnumFiles(folder, 1, 0, Collect, cancel, counter, &log);
    EXPECT_EQ(folder, t / "a/");  // changed in place
    const std::string a = t / "a/";
    EXPECT_EQ(log.items, (std::vector<std::string>{a + "b", a + "b/f", a + "c.txt", a + "z.txt"}));
    EXPECT_EQ(counter, 4u);
}

TEST(FsEnumTest, EnumFilesWithNullCallbackOrRefusedFolderDoesNothing) {
    TempDir t;
    MakeTree(t);
    std::string folder = t / "a";
    int cancel = 0;
    unsigned counter = 0;
    // A null callback reports nothing and leaves counter at 0.
    CMisc::EnumFiles(folder, 1, 0, nullptr, cancel, counter, nullptr);
    EXPECT_EQ(counter, 0u);
    std::string refused = "\\a";
    CallbackLog log;
    CMisc::EnumFiles(refused, 1, 0, Collect, cancel, counter, &log);
    EXPECT_TRUE(log.items.empty());
    // A refused folder is not changed in place.
    EXPECT_EQ(refused, "\\a");
}

TEST(FsEnumTest, GetFilesInFolderMatchesExtension) {
    TempDir t;
    // Rules these names test: "b.XML" shows the match is case-sensitive, "c.xmlx" that the
    // extension must end the name, "xml" that a name without a dot has no extension, and
    // "e.old.xml" that only the last extension counts.
    for (const char* n : {"a.xml", "b.XML", "c.xmlx", "d.txt", "xml", "e.old.xml"}) {
        WriteFile(t / n, "");
    }
    MakeDirs(t / "sub.xml");  // folders match too
    struct Case {
        std::string folder, ext;
        std::vector<std::string> names;
    };
    // An empty extension selects names without a dot. A folder given with a trailing "/" yields
    // the same full paths. Missing, refused or unmatched folders add nothing.
    const std::vector<Case> cases = {
        {t.path(), "xml", {"a.xml", "e.old.xml", "sub.xml"}},
        {t.path() + "/", "txt", {"d.txt"}},
        {t.path(), "", {"xml"}},  // "*." : names without an extension
        {t.path(), "none", {}},
        {t / "missing", "xml", {}},
        {"\\x", "xml", {}},
    };
    for (const auto& c : cases) {
        // "kept" stays first, so results are appended, not replacing the vector's contents. They
        // are full paths of folder, one "/" and name.
        std::vector<std::string> out = {"kept"};
        CMisc::GetFilesInFolder(out, c.folder, c.ext);
        std::vector<std::string> want = {"kept"};
        for (const auto& n : c.names) want.push_back(t.path() + "/" + n);
        EXPECT_EQ(out, want) << c.folder << " ext " << c.ext;
    }
}

}  // namespace
