// The box-order file: its byte layout, the count check and the size limit (the damaged
// file kept aside), the lock held from Initialize to Finish across atomic rewrites, the
// hidden attribute, and an interrupted rewrite.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/store/BoxOrderManager.h"
#include "tests/support/TempDir.h"
#include "util/fs/AtomicFile.h"
#include "util/fs/FileAttributes.h"
#include "util/fs/Sharing.h"
#include "util/misc/WinTypes.h"

using TrovCore::CBoxOrderManager;
using Names = std::vector<std::string>;

namespace {

// Every test shares this one instance, so its state carries over from test to test unless Finish
// is called.
CBoxOrderManager& Store() {
    return CBoxOrderManager::Instance();
}

// Takes an explicit length so the embedded zero bytes of the expected file contents are kept;
// building from the pointer alone would stop at the first zero byte.
std::string Bytes(const char* data, size_t n) {
    return std::string(data, n);
}

// 0, or 32 when the store holds the file.
uint32_t TryOpen(const std::string& path, TrovUtil::Fs::ShareMode mode) {
    // The descriptor exists only for this probe, so a successful open does not linger into the
    // checks that follow.
    TrovUtil::UniqueFd fd;
    return TrovUtil::Fs::OpenWithSharing(path, O_RDONLY, 0, mode, fd);
}

class BoxOrderStoreTest : public ::testing::Test {
protected:
    // Finish releases the file the singleton holds. Without it, the next test's Initialize on
    // another path would meet a store still bound here. It also runs when an ASSERT ends the test
    // early.
    void TearDown() override { Store().Finish(); }

    TrovTest::TempDir dir;
    std::string path = dir / "BoxOrder.quillora";
};

TEST_F(BoxOrderStoreTest, ByteLayoutAndRoundTrip) {
    ASSERT_EQ(Store().Initialize(path), 1);
    // A store started on a missing file creates it with no bytes at all, not even a count.
    EXPECT_EQ(TrovTest::ReadFile(path), "");
    ASSERT_EQ(Store().UpdateBoxes({"a", "b", "c"}), 1);
    // A four-byte little-endian count of 3, then the names in UTF-16LE joined by ';' with no
    // trailing separator: 4 + (3 names + 2 separators) × 2 bytes = 14.
    EXPECT_EQ(TrovTest::ReadFile(path), Bytes("\x03\0\0\0a\0;\0b\0;\0c\0", 14));
    Store().Finish();
    // Finish and a fresh Initialize make GetBoxes reflect what was parsed back from disk, not a
    // list kept in memory.
    ASSERT_EQ(Store().Initialize(path), 1);
    EXPECT_EQ(Store().GetBoxes(), (Names{"a", "b", "c"}));

    // U+00DC and U+1F600 (a surrogate pair, 4 bytes) in UTF-16LE.
    ASSERT_EQ(Store().UpdateBoxes({"\xC3\x9C", "\xF0\x9F\x98\x80"}), 1);
    // One unit for U+00DC, one for ';' and two for the pair give 4 + 4 × 2 = 12 bytes.
    EXPECT_EQ(TrovTest::ReadFile(path), Bytes("\x02\0\0\0\xDC\0;\0\x3D\xD8\x00\xDE", 12));
    Store().Finish();
    ASSERT_EQ(Store().Initialize(path), 1);
    EXPECT_EQ(Store().GetBoxes(), (Names{"\xC3\x9C", "\xF0\x9F\x98\x80"}));

    ASSERT_EQ(Store().UpdateBoxes({}), 1);
    // An empty list still writes its zero count, 4 bytes, whereas a new file had none; both read
    // back as no boxes.
    EXPECT_EQ(TrovTest::ReadFile(path), Bytes("\0\0\0\0", 4));
    Store().Finish();
    ASSERT_EQ(Store().Initialize(path), 1);
    EXPECT_TRUE(Store().GetBoxes().empty());
}

TEST_F(BoxOrderStoreTest, UnreadableFilesAreKeptAsideAndTheFileStartsEmpty) {
    struct Case {
        const char* what;
        std::string bytes;
        Names shown;  // the list of this run
    };
    // The first two cases disagree with the count in either direction and still show their names
    // for this run; the encoding and size cases show nothing.
    const Case cases[] = {
        {"count 4, three names", Bytes("\x04\0\0\0a\0;\0b\0;\0c\0", 14), {"a", "b", "c"}},
        {"count 0 with a name", Bytes("\0\0\0\0a\0", 6), {"a"}},
        {"unpaired surrogate", Bytes("\x01\0\0\0\x00\xD8", 6), {}},
        {"one byte over 5 MiB", std::string(5 * 1024 * 1024 + 1, 'x'), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder per case keeps the set-aside name at the first index, _ReadError_0.
        TrovTest::TempDir d;
        const std::string p = d / "BoxOrder.quillora";
        TrovTest::WriteFile(p, c.bytes);
        // Initialize still reports success after setting a damaged file aside.
        ASSERT_EQ(Store().Initialize(p), 1);
        EXPECT_EQ(Store().GetBoxes(), c.shown);
        // The original path now holds a new empty file, which the store keeps locked, as the
        // sharing check shows.
        EXPECT_EQ(TrovTest::ReadFile(p), "");
        EXPECT_EQ(Store().GetMovedAsidePath(), p + "_ReadError_0");
        EXPECT_TRUE(TrovTest::ReadFile(p + "_ReadError_0") == c.bytes);
        EXPECT_EQ(TryOpen(p, TrovUtil::Fs::ShareMode::Shared), TrovUtil::ERROR_SHARING_VIOLATION);
        // Released before the next case binds the singleton to another folder.
        Store().Finish();
    }
}

TEST_F(BoxOrderStoreTest, FilesUpToTheLimitAreReadAndShortOnesAreEmpty) {
    // Exactly 5 MiB: a count of 1 and one name of (5 MiB - 4) / 2 units.
    const size_t units = (5 * 1024 * 1024 - 4) / 2;
    std::string big = Bytes("\x01\0\0\0", 4);
    for (size_t i = 0; i < units; ++i)
        big += Bytes("n\0", 2);
    TrovTest::WriteFile(path, big);
    ASSERT_EQ(Store().Initialize(path), 1);
    ASSERT_EQ(Store().GetBoxes().size(), 1u);
    // Each "n" unit becomes one UTF-8 byte, so the name's byte length equals the unit count.
    EXPECT_EQ(Store().GetBoxes()[0].size(), units);
    Store().Finish();

    // A count with no names after it reads as an empty list, and nothing is set aside.
    TrovTest::WriteFile(path, Bytes("\x03\0\0\0", 4));
    ASSERT_EQ(Store().Initialize(path), 1);
    EXPECT_TRUE(Store().GetBoxes().empty());
    EXPECT_EQ(TrovTest::ReadFile(path), Bytes("\x03\0\0\0", 4));  // left as it is
}

TEST_F(BoxOrderStoreTest, FileIsHeldNotSharedUntilFinishAlsoAfterRewrites) {
    using TrovUtil::Fs::ShareMode;
    ASSERT_EQ(Store().Initialize(path), 1);
    // Initialize alone takes the lock, before any rewrite.
    EXPECT_EQ(TryOpen(path, ShareMode::Shared), TrovUtil::ERROR_SHARING_VIOLATION);
    ASSERT_EQ(Store().UpdateBoxes({"a"}), 1);
    // The atomic rewrite puts a new file at the path, yet the store still holds it against both
    // shared and unshared openers.
    EXPECT_EQ(TryOpen(path, ShareMode::Shared), TrovUtil::ERROR_SHARING_VIOLATION);
    EXPECT_EQ(TryOpen(path, ShareMode::NotShared), TrovUtil::ERROR_SHARING_VIOLATION);
    EXPECT_EQ(Store().Finish(), 1);
    EXPECT_EQ(TryOpen(path, ShareMode::Shared), 0u);

    // Another holder keeps the store out.
    TrovUtil::UniqueFd other;
    // A shared holder from outside makes Initialize fail with 0. UpdateBoxes on the uninitialized
    // store then changes nothing, so the file keeps the 6 bytes (count 1, one unit) written by the
    // earlier update.
    ASSERT_EQ(TrovUtil::Fs::OpenShared(path, O_RDONLY, 0, other), 0u);
    EXPECT_EQ(Store().Initialize(path), 0);
    EXPECT_EQ(Store().UpdateBoxes({"b"}), 0);
    EXPECT_EQ(TrovTest::ReadFile(path), Bytes("\x01\0\0\0a\0", 6));
}

TEST_F(BoxOrderStoreTest, NewFileIsHiddenAndStaysSo) {
    ASSERT_EQ(Store().Initialize(path), 1);
    uint32_t attrs = 0;
    ASSERT_EQ(TrovUtil::Fs::GetAttributes(path, attrs), 0u);
    EXPECT_NE(attrs & TrovUtil::FILE_ATTRIBUTE_HIDDEN, 0u);
    // The rewritten file carries the hidden attribute as well.
    ASSERT_EQ(Store().UpdateBoxes({"a", "b"}), 1);
    ASSERT_EQ(TrovUtil::Fs::GetAttributes(path, attrs), 0u);
    EXPECT_NE(attrs & TrovUtil::FILE_ATTRIBUTE_HIDDEN, 0u);
}

TEST_F(BoxOrderStoreTest, FailedOrRefusedRewriteKeepsTheOldFileAndTheLock) {
    ASSERT_EQ(Store().Initialize(path), 1);
    ASSERT_EQ(Store().UpdateBoxes({"a", "b"}), 1);
    const std::string before = TrovTest::ReadFile(path);
    {
        // The hook fails the write after 6 of the 14 bytes the new list needs. It is removed at
        // the closing brace, so later updates write normally.
        TrovUtil::Fs::ScopedAtomicWriteHook failing(TrovUtil::Fs::FailAfterBytes(6));
        EXPECT_EQ(Store().UpdateBoxes({"c", "d", "e"}), 0);
    }
    EXPECT_EQ(TrovTest::ReadFile(path), before);
    EXPECT_EQ(TryOpen(path, TrovUtil::Fs::ShareMode::Shared), TrovUtil::ERROR_SHARING_VIOLATION);

    // A name holding the separator would come back as two names.
    EXPECT_EQ(Store().UpdateBoxes({"x;y"}), 0);
    EXPECT_EQ(TrovTest::ReadFile(path), before);
    EXPECT_EQ(Store().UpdateBoxes({"f"}), 1);  // the held file still works
}

}  // namespace
