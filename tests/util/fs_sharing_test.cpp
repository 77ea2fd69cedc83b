// flock sharing modes: two opens in the same process conflict as two processes would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/TempDir.h"
#include "util/fs/Sharing.h"
#include "util/fs/UniqueFd.h"

using TrovTest::ReadFile;
using TrovTest::TempDir;
using TrovTest::WriteFile;
using TrovUtil::UniqueFd;
namespace Fs = TrovUtil::Fs;
using Fs::ShareMode;

namespace {

// Each row opens the file twice from this one process, first read-only with c.first and then
// read-write with c.second. The second open gives 0 only when both modes are Shared, and 32 for
// every other pairing.
TEST(FsSharingTest, ConflictTable) {
    struct Case {
        ShareMode first, second;
        uint32_t code;
    };
    const Case cases[] = {
        {ShareMode::Shared, ShareMode::Shared, 0},
        {ShareMode::Shared, ShareMode::NotShared, 32},
        {ShareMode::NotShared, ShareMode::Shared, 32},
        {ShareMode::NotShared, ShareMode::NotShared, 32},
    };
    TempDir t;
    WriteFile(t / "f", "data");
    for (const auto& c : cases) {
        // These holders are fresh on each row and close when the row ends, so each row starts with
        // the file free, and the check after the loop relies on that.
        UniqueFd a, b;
        ASSERT_EQ(Fs::OpenWithSharing(t / "f", O_RDONLY, 0, c.first, a), 0u);
        EXPECT_EQ(Fs::OpenWithSharing(t / "f", O_RDWR, 0, c.second, b), c.code);
        // A refused open leaves b without a descriptor, so b.valid() is true exactly when the
        // expected code is 0.
        EXPECT_EQ(b.valid(), c.code == 0);
        // While a still holds its lock, CheckNotInUse gives 32 whether or not b got one too.
        EXPECT_EQ(Fs::CheckNotInUse(t / "f"), 32u);  // held either way
    }
    EXPECT_EQ(Fs::CheckNotInUse(t / "f"), 0u);  // all closed
}

// The refusal must come before O_TRUNC acts: the refused open leaves the content whole, and once
// holder.reset() drops the shared lock the same open succeeds and empties the file.
TEST(FsSharingTest, RefusedOpenDoesNotTruncate) {
    TempDir t;
    WriteFile(t / "f", "precious");
    UniqueFd holder, other;
    ASSERT_EQ(Fs::OpenShared(t / "f", O_RDONLY, 0, holder), 0u);
    EXPECT_EQ(Fs::OpenNotShared(t / "f", O_WRONLY | O_TRUNC, 0, other), 32u);
    EXPECT_EQ(ReadFile(t / "f"), "precious");
    holder.reset();
    ASSERT_EQ(Fs::OpenNotShared(t / "f", O_WRONLY | O_TRUNC, 0, other), 0u);
    EXPECT_EQ(ReadFile(t / "f"), "");  // truncated once the lock is held
}

TEST(FsSharingTest, OpenFlagsAndErrors) {
    TempDir t;
    UniqueFd fd;
    // A missing file gives 2 but a missing parent folder gives 3, so callers can tell the two
    // cases apart.
    EXPECT_EQ(Fs::OpenShared(t / "missing", O_RDONLY, 0, fd), 2u);
    EXPECT_EQ(Fs::OpenShared(t / "no/such/file", O_RDONLY, 0, fd), 3u);
    ASSERT_EQ(Fs::OpenNotShared(t / "new", O_CREAT | O_EXCL | O_WRONLY, 0600, fd), 0u);
    // Descriptors opened this way carry FD_CLOEXEC, so a program started by exec does not inherit
    // them.
    EXPECT_TRUE(fcntl(fd.get(), F_GETFD) & FD_CLOEXEC);
    UniqueFd again;
    // O_CREAT | O_EXCL on a file that already exists gives 183, not 0.
    EXPECT_EQ(Fs::OpenNotShared(t / "new", O_CREAT | O_EXCL | O_WRONLY, 0600, again), 183u);
    fd.reset();
    // Read-only attribute: a write open fails with 5 even for root; reading is fine.
    WriteFile(t / "ro", "x");
    ASSERT_EQ(chmod((t / "ro").c_str(), 0444), 0);
    EXPECT_EQ(Fs::OpenShared(t / "ro", O_WRONLY, 0, fd), 5u);
    EXPECT_EQ(Fs::OpenShared(t / "ro", O_RDONLY, 0, fd), 0u);
}

// Only a held regular file counts as in use. A folder, a symbolic link to a held file (judged
// without following it) and a missing path all give 0.
TEST(FsSharingTest, CheckNotInUseIgnoresFoldersLinksAndMissing) {
    TempDir t;
    ASSERT_EQ(mkdir((t / "d").c_str(), 0755), 0);
    WriteFile(t / "f", "x");
    ASSERT_EQ(symlink((t / "f").c_str(), (t / "link").c_str()), 0);
    UniqueFd holder;
    ASSERT_EQ(Fs::OpenNotShared(t / "f", O_RDONLY, 0, holder), 0u);
    EXPECT_EQ(Fs::CheckNotInUse(t / "d"), 0u);
    EXPECT_EQ(Fs::CheckNotInUse(t / "link"), 0u);  // the link itself is not held
    EXPECT_EQ(Fs::CheckNotInUse(t / "missing"), 0u);
    EXPECT_EQ(Fs::CheckNotInUse(t / "f"), 32u);
}

// Moving hands over the raw descriptor and empties the source. close() gives 0, and F_GETFD on the
// raw number then fails, which shows it was closed. release() gives the descriptor up without
// closing it, so the caller must close it.
TEST(FsSharingTest, UniqueFdOwnsOnce) {
    TempDir t;
    WriteFile(t / "f", "x");
    UniqueFd a(open((t / "f").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(a);
    const int raw = a.get();
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), raw);
    UniqueFd c;
    c = std::move(b);
    EXPECT_EQ(c.get(), raw);
    EXPECT_EQ(c.close(), 0);
    EXPECT_EQ(fcntl(raw, F_GETFD), -1);  // closed
    UniqueFd d(open((t / "f").c_str(), O_RDONLY | O_CLOEXEC));
    const int r = d.release();
    EXPECT_FALSE(d.valid());
    EXPECT_EQ(close(r), 0);
}

}  // namespace
