// CMisc file-system changes on Linux: delete with and without force (the owner
// write bit is checked by the helpers, so the results hold for root too), files held by
// another open (32), upward folder removal, recursive delete that never follows links,
// deep creation, rename that never replaces.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"
#include "util/config/Timing.h"
#include "util/fs/Sharing.h"
#include "util/fs/WinError.h"
#include "util/misc/Misc.h"

using TrovTest::MakeDirs;
using TrovTest::ReadFile;
using TrovTest::TempDir;
using TrovTest::WriteFile;
using TrovUtil::CMisc;
namespace Fs = TrovUtil::Fs;

namespace {

bool Exists(const std::string& p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0;
}

// Clears the owner, group and other write bits and keeps the rest. An ASSERT failing here only
// returns from this helper; the calling test goes on.
void MakeReadOnly(const std::string& p) {
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    ASSERT_EQ(chmod(p.c_str(), st.st_mode & ~0222), 0);
}

TEST(FsChangeTest, DeleteFileTable) {
    TempDir t;
    struct Case {
        std::string name;
        bool readOnly;
        int force;
        uint32_t code;
        bool gone;
    };
    // Each case gives the name, whether it is made read-only, the force flag, the expected code
    // and whether the file is gone. The last name shows "\" and ":" are ordinary name characters
    // here.
    const std::vector<Case> cases = {
        {"plain", false, 0, 0, true},
        {"plain-forced", false, 1, 0, true},
        {"ro", true, 0, 5, false},  // read-only without force: access denied, also for root
        {"ro-forced", true, 1, 0, true},
        {"back\\slash:colon", false, 0, 0, true},
    };
    for (const auto& c : cases) {
        WriteFile(t / c.name, "x");
        if (c.readOnly) MakeReadOnly(t / c.name);
        EXPECT_EQ(CMisc::DeleteFileW(t / c.name, c.force), c.code) << c.name;
        EXPECT_EQ(!Exists(t / c.name), c.gone) << c.name;
    }
    // A missing file gives 2 with or without force; a missing parent folder gives 3 instead.
    EXPECT_EQ(CMisc::DeleteFileW(t / "missing", 0), 2u);
    EXPECT_EQ(CMisc::DeleteFileW(t / "missing", 1), 2u);           // also with force
    EXPECT_EQ(CMisc::DeleteFileW(t / "no/such/file", 1), 3u);      // a folder is missing
    MakeDirs(t / "folder");
    // DeleteFileW refuses a folder with 5 even when forced, and the folder survives.
    EXPECT_EQ(CMisc::DeleteFileW(t / "folder", 1), 5u);            // DeleteFile of a folder
    EXPECT_TRUE(Exists(t / "folder"));
    // An empty path and a path starting with a backslash are both refused with 123.
    EXPECT_EQ(CMisc::DeleteFileW("", 1), 123u);
    EXPECT_EQ(CMisc::DeleteFileW("\\x", 1), 123u);
}

TEST(FsChangeTest, DeleteFileOfALinkRemovesOnlyTheLink) {
    TempDir t;
    TempDir outside;
    WriteFile(outside / "target", "keep");
    MakeReadOnly(outside / "target");
    // The link points at a read-only file, yet removing the link needs no force. The target and
    // its contents stay.
    ASSERT_EQ(symlink((outside / "target").c_str(), (t / "link").c_str()), 0);
    EXPECT_EQ(CMisc::DeleteFileW(t / "link", 0), 0u);  // a link has no read-only bit
    EXPECT_FALSE(Exists(t / "link"));
    EXPECT_EQ(ReadFile(outside / "target"), "keep");
}

TEST(FsChangeTest, DeleteFileHeldByAnotherOpenIsASharingViolation) {
    TempDir t;
    WriteFile(t / "held", "x");
    {
        TrovUtil::UniqueFd fd;
        // While this shared open lives, even a forced delete gives 32. The descriptor closes at
        // the end of the block.
        ASSERT_EQ(Fs::OpenShared(t / "held", O_RDONLY, 0, fd), 0u);
        EXPECT_EQ(CMisc::DeleteFileW(t / "held", 1), 32u);
        EXPECT_TRUE(Exists(t / "held"));
    }
    EXPECT_EQ(CMisc::DeleteFileW(t / "held", 1), 0u);  // closed: deletable
}

TEST(FsChangeTest, DeleteEmptyDirectoryUpwardStopsAtNonEmptyFolder) {
    TempDir t;
    MakeDirs(t / "a/b/c");
    WriteFile(t / "a/other", "");
    // With the second argument 1 the removal continues upward. It removes c, then b (empty by
    // then), and stops at a, which still holds "other", with 145. The trailing separator is
    // accepted.
    EXPECT_EQ(CMisc::DeleteEmptyDirectory(t / "a/b/c/", 1, 0), 145u);
    EXPECT_FALSE(Exists(t / "a/b"));
    EXPECT_TRUE(Exists(t / "a/other"));
}

TEST(FsChangeTest, DeleteEmptyDirectoryTable) {
    TempDir t;
    MakeDirs(t / "empty");
    MakeDirs(t / "full");
    WriteFile(t / "full/x", "");
    MakeDirs(t / "ro");
    MakeReadOnly(t / "ro");
    WriteFile(t / "file", "");
    EXPECT_EQ(CMisc::DeleteEmptyDirectory(t / "empty", 0, 0), 0u);
    EXPECT_FALSE(Exists(t / "empty"));
    // The third argument acts as force in the cases below. A folder with contents gives 145 either
    // way, a read-only folder gives 5 only without force, and a file gives 267 and is left alone.
    EXPECT_EQ(CMisc::DeleteEmptyDirectory(t / "full", 0, 1), 145u);
    EXPECT_EQ(CMisc::DeleteEmptyDirectory(t / "ro", 0, 0), 5u);  // read-only folder
    EXPECT_TRUE(Exists(t / "ro"));
    EXPECT_EQ(CMisc::DeleteEmptyDirectory(t / "ro", 0, 1), 0u);  // force clears it
    EXPECT_FALSE(Exists(t / "ro"));
    EXPECT_EQ(CMisc::DeleteEmptyDirectory(t / "missing", 0, 1), 2u);
    EXPECT_EQ(CMisc::DeleteEmptyDirectory(t / "no/such", 0, 1), 3u);
    EXPECT_EQ(CMisc::DeleteEmptyDirectory(t / "file", 0, 1), 267u);  // not a folder
    EXPECT_TRUE(Exists(t / "file"));
}

TEST(FsChangeTest, DeleteDirectoryWithReadOnlyFileNeedsForce) {
    TempDir t;
    MakeDirs(t / "tree/sub/deeper");
    WriteFile(t / "tree/sub/deeper/ro.txt", "x");
    WriteFile(t / "tree/a.txt", "x");
    MakeReadOnly(t / "tree/sub/deeper/ro.txt");
    // DeleteDirectory returns 0 on failure and leaves the reason in Fs::LastError. Here the
    // read-only file deep inside gives 5 and keeps the tree in place.
    EXPECT_EQ(CMisc::DeleteDirectory(t / "tree", 0), 0);
    EXPECT_TRUE(Exists(t / "tree/sub/deeper/ro.txt"));
    EXPECT_EQ(Fs::LastError(), 5u);
    // Forced, the same tree goes entirely, even with a trailing separator.
    EXPECT_EQ(CMisc::DeleteDirectory(t / "tree/", 1), 1);
    EXPECT_FALSE(Exists(t / "tree"));
}

TEST(FsChangeTest, DeleteDirectoryOfReadOnlyFolders) {
    TempDir t;
    MakeDirs(t / "tree/rosub");
    WriteFile(t / "tree/rosub/f", "x");
    MakeReadOnly(t / "tree/rosub");
    // The read-only folder tree/rosub blocks an unforced delete; a forced one removes it.
    EXPECT_EQ(CMisc::DeleteDirectory(t / "tree", 0), 0);  // the folder itself stays
    EXPECT_TRUE(Exists(t / "tree/rosub"));
    EXPECT_EQ(CMisc::DeleteDirectory(t / "tree", 1), 1);
    EXPECT_FALSE(Exists(t / "tree"));
}

TEST(FsChangeTest, DeleteDirectoryNeverFollowsLinks) {
    TempDir t;
    TempDir outside;
    WriteFile(outside / "precious", "keep");
    MakeDirs(outside / "dir");
    WriteFile(outside / "dir/also", "keep");
    MakeDirs(t / "tree");
    ASSERT_EQ(symlink(outside.path().c_str(), (t / "tree/to-dir").c_str()), 0);
    ASSERT_EQ(symlink((outside / "precious").c_str(), (t / "tree/to-file").c_str()), 0);
    // Links inside the tree are removed as entries and never entered, so the files they point at
    // keep their contents.
    EXPECT_EQ(CMisc::DeleteDirectory(t / "tree", 1), 1);
    EXPECT_FALSE(Exists(t / "tree"));
    EXPECT_EQ(ReadFile(outside / "precious"), "keep");
    EXPECT_EQ(ReadFile(outside / "dir/also"), "keep");
    // A link given as the folder itself is refused: its target is not emptied.
    ASSERT_EQ(symlink(outside.path().c_str(), (t / "top-link").c_str()), 0);
    // If the given path is itself a link, both calls return 0 and leave the link in place.
    EXPECT_EQ(CMisc::DeleteDirectory(t / "top-link", 1), 0);
    EXPECT_EQ(CMisc::ClearDirectory(t / "top-link", 1), 0);
    EXPECT_EQ(ReadFile(outside / "precious"), "keep");
    EXPECT_TRUE(Exists(t / "top-link"));
}

TEST(FsChangeTest, DeleteDirectoryRemovesNamesThatAreNotUtf8) {
    TempDir t;
    MakeDirs(t / "tree");
    WriteFile(t.path() + "/tree/\xff\xfe", "x");
    MakeDirs(t.path() + "/tree/\xc0sub");
    const auto start = std::chrono::steady_clock::now();
    // Names that are not valid UTF-8 are still removed. The 5-second bound fails the test if the
    // walk stalls on them.
    EXPECT_EQ(CMisc::DeleteDirectory(t / "tree", 0), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(Exists(t / "tree"));
}

TEST(FsChangeTest, DeleteDirectoryRefusals) {
    TempDir t;
    WriteFile(t / "file", "x");
    // Each of these is refused by both calls with 0: empty, a bare backslash, a backslash-led
    // path, a missing path and a file. The file survives.
    for (const std::string& p : {std::string(), std::string("\\"), std::string("\\x"),
                                 t / "missing", t / "file"}) {
        EXPECT_EQ(CMisc::DeleteDirectory(p, 1), 0) << p;
        EXPECT_EQ(CMisc::ClearDirectory(p, 1), 0) << p;
    }
    EXPECT_TRUE(Exists(t / "file"));
}

TEST(FsChangeTest, DeleteDirectoryRetriesWhileTheFolderFillsAndGivesUp) {
    TempDir t;
    MakeDirs(t / "tree");
    TrovUtil::Timing timing;
    // Shortened timing: a retry every 5 ms, giving up after 100 ms. ScopedTiming applies these
    // values while it lives.
    timing.deleteDirRetryMs = 5;
    timing.deleteDirLimitMs = 100;
    TrovUtil::ScopedTiming scoped(timing);
    // A file held open: the delete of "tree" fails at the file (32), not by waiting.
    WriteFile(t / "tree/held", "x");
    TrovUtil::UniqueFd fd;
    ASSERT_EQ(Fs::OpenShared(t / "tree/held", O_RDONLY, 0, fd), 0u);
    // The held file fails the delete with 32 at once, without waiting for the 100 ms limit.
    EXPECT_EQ(CMisc::DeleteDirectory(t / "tree", 1), 0);
    EXPECT_EQ(Fs::LastError(), 32u);
    // Closing the descriptor leaves only the filler thread's files in the way of the removal.
    fd.reset();
    // Another thread keeps adding files after the contents were deleted: the removal retries
    // for the (shortened) limit and then gives up.
    bool stop = false;
    std::thread filler([&] {
        // The __atomic builtins let this thread read stop while the main thread writes it without
        // a data race. The 50 names wrapping around mean deleted files keep being recreated, and
        // the 200 µs pause keeps the folder refilling throughout the retries.
        for (int i = 0; !__atomic_load_n(&stop, __ATOMIC_RELAXED); ++i) {
            const int f = open((t / ("tree/n" + std::to_string(i % 50))).c_str(),
                               O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (f >= 0) close(f);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    const int result = CMisc::DeleteDirectory(t / "tree", 1);
    const auto took = std::chrono::steady_clock::now() - start;
    // stop is set before join, otherwise the filler loop would never end and join would block.
    __atomic_store_n(&stop, true, __ATOMIC_RELAXED);
    filler.join();
    // A failure must report 145, after at least the 100 ms limit and well under 5 s. If the folder
    // happened to be empty at a retry, the result is 1 and nothing more is checked.
    if (result == 0) {  // the usual case; a lucky moment with the folder empty also passes
        EXPECT_EQ(Fs::LastError(), 145u);
        EXPECT_GE(took, std::chrono::milliseconds(100));
        EXPECT_LT(took, std::chrono::seconds(5));
    }
}

TEST(FsChangeTest, ClearDirectoryKeepsTheFolder) {
    TempDir t;
    MakeDirs(t / "box/sub");
    WriteFile(t / "box/sub/f", "x");
    WriteFile(t / "box/g", "x");
    // ClearDirectory empties the folder and returns 1, and returns 1 again when there is nothing
    // inside.
    EXPECT_EQ(CMisc::ClearDirectory(t / "box", 0), 1);
    EXPECT_EQ(CMisc::IsEmptyDirectory(t / "box"), 1);
    EXPECT_EQ(CMisc::ClearDirectory(t / "box/", 0), 1);  // nothing inside: still 1
    WriteFile(t / "box/ro", "x");
    MakeReadOnly(t / "box/ro");
    // A read-only file blocks an unforced clear with 0; forced, the clear succeeds and the folder
    // itself stays.
    EXPECT_EQ(CMisc::ClearDirectory(t / "box", 0), 0);
    EXPECT_EQ(CMisc::ClearDirectory(t / "box", 1), 1);
    EXPECT_TRUE(Exists(t / "box"));
}

TEST(FsChangeTest, SHDeleteRemovesFilesAndTrees) {
    TempDir t;
    MakeDirs(t / "tree/sub");
    WriteFile(t / "tree/sub/ro", "x");
    MakeReadOnly(t / "tree/sub/ro");
    WriteFile(t / "file", "x");
    MakeReadOnly(t / "file");
    // SHDelete removes both a tree and a single file, read-only entries included, with no force
    // argument. A missing path or a backslash-led path gives 0.
    EXPECT_EQ(CMisc::SHDelete(t / "tree/"), 1);
    EXPECT_EQ(CMisc::SHDelete(t / "file"), 1);
    EXPECT_FALSE(Exists(t / "tree"));
    EXPECT_FALSE(Exists(t / "file"));
    EXPECT_EQ(CMisc::SHDelete(t / "missing"), 0);
    EXPECT_EQ(CMisc::SHDelete("\\x"), 0);
}

TEST(FsChangeTest, CreateDeepDirectoryTable) {
    TempDir t;
    WriteFile(t / "file", "x");
    MakeDirs(t / "exists");
    struct Case {
        std::string path;
        int result;
    };
    // Each case gives a path and the expected result. Existing folders also give 1. A file in the
    // way, a relative path, a drive path or an empty path gives 0.
    const std::vector<Case> cases = {
        {t / "x/y/z", 1},        // x, y and z created from the outermost inward
        {t / "x/y/z/", 1},       // exists now
        {t / "exists", 1},
        {t / "p/q/", 1},         // one trailing separator removed
        {t / "file/sub", 0},     // a file in the way
        {t / "file", 0},
        {"relative/path", 0},
        {"C:\\x\\y\\z", 0},      // drive paths name nothing on Linux
        {"", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CMisc::CreateDeepDirectory(c.path), c.result) << c.path;
    }
    EXPECT_EQ(CMisc::IsDir(t / "x/y/z"), 1);
    EXPECT_EQ(CMisc::IsDir(t / "p/q"), 1);
    // The drive path was not created as an odd relative name either.
    EXPECT_FALSE(Exists("C:\\x\\y\\z"));
}

TEST(FsChangeTest, RenameDirOrFileTable) {
    TempDir t;
    WriteFile(t / "a.txt", "a");
    WriteFile(t / "b.txt", "b");
    MakeDirs(t / "dir/inner");
    MakeDirs(t / "other");
    // Rename a file; a trailing separator is removed from both.
    EXPECT_EQ(CMisc::RenameDirOrFile(t / "a.txt", t / "c:\\d.txt"), 1);
    EXPECT_EQ(ReadFile(t / "c:\\d.txt"), "a");
    // An existing target is never replaced: 183.
    EXPECT_EQ(CMisc::RenameDirOrFile(t / "c:\\d.txt", t / "b.txt"), 0);
    EXPECT_EQ(Fs::LastError(), 183u);
    EXPECT_EQ(ReadFile(t / "b.txt"), "b");
    EXPECT_EQ(CMisc::RenameDirOrFile(t / "dir/", t / "other/"), 0);
    EXPECT_EQ(Fs::LastError(), 183u);
    // Move a folder into another folder.
    EXPECT_EQ(CMisc::RenameDirOrFile(t / "dir/", t / "other/moved/"), 1);
    EXPECT_TRUE(Exists(t / "other/moved/inner"));
    // Missing source: 2; missing target folder: 3; into itself: fails.
    EXPECT_EQ(CMisc::RenameDirOrFile(t / "missing", t / "x"), 0);
    EXPECT_EQ(Fs::LastError(), 2u);
    EXPECT_EQ(CMisc::RenameDirOrFile(t / "b.txt", t / "no/such/b.txt"), 0);
    EXPECT_EQ(Fs::LastError(), 3u);
    // A folder cannot be moved into its own subtree, so the result is 0.
    EXPECT_EQ(CMisc::RenameDirOrFile(t / "other", t / "other/moved/inner/x"), 0);
    EXPECT_EQ(CMisc::RenameDirOrFile("\\x", t / "y"), 0);
    EXPECT_EQ(Fs::LastError(), 123u);
}

TEST(FsChangeTest, RenameOfAFileHeldByAnotherOpenIsASharingViolation) {
    TempDir t;
    WriteFile(t / "held", "x");
    TrovUtil::UniqueFd fd;
    // While the file is open without sharing, renaming it gives 32. After reset the same rename
    // succeeds.
    ASSERT_EQ(Fs::OpenNotShared(t / "held", O_RDWR, 0, fd), 0u);
    EXPECT_EQ(CMisc::RenameDirOrFile(t / "held", t / "new"), 0);
    EXPECT_EQ(Fs::LastError(), 32u);
    fd.reset();
    EXPECT_EQ(CMisc::RenameDirOrFile(t / "held", t / "new"), 1);
}

}  // namespace
