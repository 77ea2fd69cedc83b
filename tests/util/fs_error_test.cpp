// errno -> the Windows codes the callers test (PORTING.md "Attributes, errors").
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "tests/support/TempDir.h"
#include "util/fs/FsPath.h"
#include "util/fs/WinError.h"

namespace Fs = TrovUtil::Fs;

namespace {

// Each errno is checked against the Windows code it must become. Several errno values share one
// code (EACCES, EPERM, EROFS and EISDIR all give 5), 0 stays 0, and 12345, which no entry covers,
// falls back to 31.
TEST(FsErrorTest, ErrnoTable) {
    struct Case {
        int err;
        uint32_t code;
    };
    const Case cases[] = {
        {0, 0},          {ENOENT, 2},     {ENOTDIR, 3},      {ELOOP, 3},
        {EACCES, 5},     {EPERM, 5},      {EROFS, 5},        {EISDIR, 5},
        {EWOULDBLOCK, 32}, {EBUSY, 32},   {ETXTBSY, 32},     {EINVAL, 123},
        {EILSEQ, 123},   {ENOTEMPTY, 145}, {EEXIST, 183},    {ENAMETOOLONG, 206},
        {ENOSPC, 112},   {EDQUOT, 112},   {EMFILE, 4},       {ENOMEM, 8},
        {EXDEV, 17},     {EIO, 1117},     {ENOTSUP, 50},     {12345, 31},
    };
    // Streaming c.err puts the errno that failed into the failure message, since one EXPECT serves
    // the whole table.
    for (const auto& c : cases) EXPECT_EQ(TrovUtil::ErrnoToWinError(c.err), c.code) << c.err;
}

// The log names codes and paths the way a user reads them.
TEST(FsErrorTest, LogTextsGiveMeaningAndRealPaths) {
    // Known codes get their meaning in parentheses after the number; 4242 shows the fallback for a
    // code with no text.
    EXPECT_EQ(Fs::CodeText(5), "5 (access denied)");
    EXPECT_EQ(Fs::CodeText(32), "32 (sharing violation: in use)");
    EXPECT_EQ(Fs::CodeText(112), "112 (disk full)");
    EXPECT_EQ(Fs::CodeText(4242), "4242");  // unknown: the number alone
    EXPECT_EQ(Fs::ErrnoText(ENOSPC), "errno 28, no space left on device");

    TrovTest::TempDir t;
    // An open descriptor makes /proc/self/fd/N a live alias of the temporary folder. Printable
    // must turn that alias back into the real folder path, both with a trailing name and on its
    // own. The descriptor is closed only after both checks.
    const int fd = ::open(t.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string pinned = "/proc/self/fd/" + std::to_string(fd);
    EXPECT_EQ(Fs::Printable(pinned + "/report.txt"), t.path() + "/report.txt");
    EXPECT_EQ(Fs::Printable(pinned), t.path());
    ::close(fd);
    // Names stay readable; only control characters and broken UTF-8 are escaped.
    EXPECT_EQ(Fs::Printable("/data/Grüße 日本.txt"), "/data/Grüße 日本.txt");
    // The explicit length 5 holds the bytes a, newline, b, 0xFF and 0xC3. The newline is a control
    // character, 0xFF is never valid UTF-8, and 0xC3 is a lead byte with nothing after it. Each
    // becomes \x plus two uppercase hex digits.
    EXPECT_EQ(Fs::Printable(std::string("a\nb\xff\xc3", 5)), "a\\x0Ab\\xFF\\xC3");
}

// ENOENT becomes 3 instead of 2 when the parent folder is missing ("no/missing"). A trailing
// separator ("missing/") still names an entry whose parent exists, and a bare name has no parent
// to check, so both give 2. Other errno values map as usual: EACCES stays 5.
TEST(FsErrorTest, MissingParentIsPathNotFound) {
    TrovTest::TempDir t;
    EXPECT_EQ(Fs::ErrnoToWinErrorForPath(ENOENT, t / "missing"), 2u);
    EXPECT_EQ(Fs::ErrnoToWinErrorForPath(ENOENT, t / "missing/"), 2u);
    EXPECT_EQ(Fs::ErrnoToWinErrorForPath(ENOENT, t / "no/missing"), 3u);
    EXPECT_EQ(Fs::ErrnoToWinErrorForPath(ENOENT, "bare-name"), 2u);
    EXPECT_EQ(Fs::ErrnoToWinErrorForPath(EACCES, t / "no/missing"), 5u);
}

// The code is reset to 0 at the end so that 183 is not left behind for later tests on this thread.
TEST(FsErrorTest, LastErrorIsPerThread) {
    Fs::SetLastError(183);
    EXPECT_EQ(Fs::LastError(), 183u);
    Fs::SetLastError(0);
    EXPECT_EQ(Fs::LastError(), 0u);
}

}  // namespace
