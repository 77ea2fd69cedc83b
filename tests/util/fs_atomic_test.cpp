// WriteFileAtomic: whole-file replacement that leaves the old file on any failure.
#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/TempDir.h"
#include "util/fs/AtomicFile.h"

using TrovTest::MakeDirs;
using TrovTest::ReadFile;
using TrovTest::TempDir;
using TrovTest::WriteFile;
namespace Fs = TrovUtil::Fs;

namespace {

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> out;
    DIR* d = opendir(folder.c_str());
    if (!d) return out;
    while (const dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") out.push_back(n);
    }
    closedir(d);
    return out;
}

mode_t Mode(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// With no mode argument the new file ends up 0644; the second call replaces the 1 MiB content and
// the mode together.
TEST(FsAtomicTest, WritesAndReplaces) {
    TempDir t;
    EXPECT_EQ(Fs::WriteFileAtomic(t / "store.xml", "first"), 0u);
    EXPECT_EQ(ReadFile(t / "store.xml"), "first");
    EXPECT_EQ(Mode(t / "store.xml"), 0644u);
    EXPECT_EQ(Fs::WriteFileAtomic(t / "store.xml", std::string(1 << 20, 'z'), 0600), 0u);
    EXPECT_EQ(ReadFile(t / "store.xml"), std::string(1 << 20, 'z'));
    // The existing comment refers to the exact 0600 bits, which Mode reads with the type bits
    // masked off.
    EXPECT_EQ(Mode(t / "store.xml"), 0600u);  // secrets: the given mode exactly
    EXPECT_EQ(Fs::WriteFileAtomic(t / "empty", ""), 0u);
    EXPECT_EQ(ReadFile(t / "empty"), "");
    // Only "store.xml" and "empty" may remain; a temporary file left behind by any of the three
    // writes would make this three.
    EXPECT_EQ(Names(t.path()).size(), 2u);  // no temporary file left
}

TEST(FsAtomicTest, FailingWriteKeepsTheOldFile) {
    TempDir t;
    WriteFile(t / "store.xml", "old contents");
    // The hook fails before the first byte, after one byte, and in the middle of the 10000-byte
    // write. Each case must give 112, keep the old contents and leave no temporary next to the
    // file.
    for (size_t after : {size_t(0), size_t(1), size_t(4096)}) {
        Fs::ScopedAtomicWriteHook hook(Fs::FailAfterBytes(after));
        EXPECT_EQ(Fs::WriteFileAtomic(t / "store.xml", std::string(10000, 'n')), 112u)
            << after;  // ENOSPC: disk full
        EXPECT_EQ(ReadFile(t / "store.xml"), "old contents");
        EXPECT_EQ(Names(t.path()), std::vector<std::string>{"store.xml"});
    }
    {
        Fs::ScopedAtomicWriteHook hook(Fs::FailAfterBytes(3, EIO));
        // The limit is 3 bytes and "new" is exactly 3 bytes, so the hook never fails and the
        // replacement succeeds.
        EXPECT_EQ(Fs::WriteFileAtomic(t / "store.xml", "new"), 0u);  // 3 bytes fit
    }
    EXPECT_EQ(ReadFile(t / "store.xml"), "new");
    {
        Fs::ScopedAtomicWriteHook hook(Fs::FailAfterBytes(3, EIO));
        // "newer" is 5 bytes, so the hook fails with EIO after 3 of them. That is reported as
        // 1117, and the file keeps "new".
        EXPECT_EQ(Fs::WriteFileAtomic(t / "store.xml", "newer"), 1117u);
    }
    EXPECT_EQ(ReadFile(t / "store.xml"), "new");
}

TEST(FsAtomicTest, PartialWritesAreCompleted) {
    TempDir t;
    // A hook that writes one byte per call, as a slow pipe would.
    Fs::ScopedAtomicWriteHook hook(
        [](int fd, const void* buf, size_t) { return ::write(fd, buf, 1); });
    // The hook writes one byte per call, so WriteFileAtomic must keep calling until all 5 bytes
    // are written instead of treating a short write as the end.
    EXPECT_EQ(Fs::WriteFileAtomic(t / "f", "hello"), 0u);
    EXPECT_EQ(ReadFile(t / "f"), "hello");
}

TEST(FsAtomicTest, Failures) {
    TempDir t;
    // Missing parent folders give 3, while an empty path gives 123.
    EXPECT_EQ(Fs::WriteFileAtomic(t / "no/such/f", "x"), 3u);
    EXPECT_EQ(Fs::WriteFileAtomic("", "x"), 123u);
    MakeDirs(t / "dir");
    WriteFile(t / "dir/inner", "x");
    // A folder at the target name is not replaced. Its contents stay and no temporary file appears
    // beside it.
    EXPECT_NE(Fs::WriteFileAtomic(t / "dir", "x"), 0u);  // a folder is not replaced
    EXPECT_EQ(ReadFile(t / "dir/inner"), "x");
    EXPECT_EQ(Names(t.path()), std::vector<std::string>{"dir"});
}

TEST(FsAtomicTest, LongNamesStillGetATemporaryFile) {
    TempDir t;
    // 250 bytes is close to the common 255-byte name limit of Linux file systems; the write must
    // still succeed and produce the file.
    const std::string name(250, 'n');
    EXPECT_EQ(Fs::WriteFileAtomic(t / name, "x"), 0u);
    EXPECT_EQ(ReadFile(t / name), "x");
}

}  // namespace
