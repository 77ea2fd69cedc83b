// The user store on real files: the first-start default and its id from the clock, the
// repairs of Correct, damaged files kept aside, exact file bytes, the hidden attribute,
// interrupted saves and the published snapshot.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

#include "core/store/UserManager.h"
#include "tests/support/TempDir.h"
#include "util/fs/AtomicFile.h"
#include "util/fs/FileAttributes.h"
#include "util/misc/WinTypes.h"

using TrovCore::CUser;
using TrovCore::CUserManager;

namespace {

// Shared instance; each test initializes it on its own path, and there is no TearDown.
CUserManager& Store() {
    return CUserManager::Instance();
}

// Shifts the Unix-epoch millisecond count by the fixed offset between the two epochs, giving the
// same scale as the id made on first start.
uint64_t MillisecondsSince1601() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return static_cast<uint64_t>(ms) + 11644473600000ull;
}

ino_t Inode(const std::string& path) {
    // Zero-initialized, so a failed stat, which the EXPECT reports, yields inode 0.
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    // A file replaced by rename gets a new inode, while one left alone keeps it.
    return st.st_ino;
}

// Counts entries so that a temporary file left by an interrupted save would show up.
size_t EntryCount(const std::string& folder) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}

class UserStoreTest : public ::testing::Test {
protected:
    TrovTest::TempDir dir;
    std::string path = dir / "User.xml";
};

TEST_F(UserStoreTest, FirstStartCreatesDefaultWithIdFromClock) {
    const uint64_t before = MillisecondsSince1601();
    // The id is taken from the clock during Initialize, so it must lie between the readings before
    // and after.
    ASSERT_EQ(Store().Initialize(path), 1);
    const uint64_t after = MillisecondsSince1601();

    const std::string text = TrovTest::ReadFile(path);
    std::smatch m;
    ASSERT_TRUE(
        std::regex_match(text, m,
                         std::regex("<\\?xml version=\"1.0\"\\?>\n<user id=\"([0-9]{14,})\" "
                                    "name=\"user\" password=\"\" color_index=\"0\" />\n")))
        << text;
    const uint64_t id = std::stoull(m[1].str());
    EXPECT_GE(id, before);
    EXPECT_LE(id, after);
    const CUser user = Store().GetUser();
    EXPECT_EQ(user.GetID(), m[1].str());
    EXPECT_EQ(user.GetName(), "user");
    EXPECT_EQ(user.GetPassword(), "");
    EXPECT_EQ(user.GetColorIndex(), 0);
    // A first start sets nothing aside.
    EXPECT_TRUE(Store().GetMovedAsidePath().empty());
}

TEST_F(UserStoreTest, CorrectRepairsInMemoryOnly) {
    struct Case {
        const char* file;
        const char* name;
        int color;
    };
    // These cases keep colour 7 and reset 9, -1 and 8 to 0; a missing name becomes "TrovUser"
    // followed by the id.
    const Case cases[] = {
        {R"(<user id="42" name="Ann" password="" color_index="9"/>)", "Ann", 0},
        {R"(<user id="42" name="Ann" password="" color_index="-1"/>)", "Ann", 0},
        {R"(<user id="42" name="Ann" password="" color_index="7"/>)", "Ann", 7},
        {R"(<user id="42" name="Ann" password="" color_index="8"/>)", "Ann", 0},
        {R"(<user id="42" password="" color_index="3"/>)", "TrovUser42", 3},
        {R"(<user id="42"/>)", "TrovUser42", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TrovTest::WriteFile(path, c.file);
        // Each case initializes the same singleton again from its own file.
        ASSERT_EQ(Store().Initialize(path), 1);
        const CUser user = Store().GetUser();
        EXPECT_EQ(user.GetID(), "42");
        EXPECT_EQ(user.GetName(), c.name);
        EXPECT_EQ(user.GetColorIndex(), c.color);
        EXPECT_EQ(TrovTest::ReadFile(path), c.file);  // repairs reach the file only with a change
    }
}

TEST_F(UserStoreTest, RepairsReachTheFileWithTheNextChange) {
    TrovTest::WriteFile(path, R"(<user id="42" color_index="9"/>)");
    ASSERT_EQ(Store().Initialize(path), 1);
    // The name change saves the whole user, so the colour repaired to 0 is written too.
    ASSERT_EQ(Store().ChangeUserName("Ann & \"Bo\" <x>"), 1);
    // Attributes already in the file keep their place first, and the added name and password
    // follow. &, " and < are escaped, but > is not.
    EXPECT_EQ(TrovTest::ReadFile(path),
              "<?xml version=\"1.0\"?>\n<user id=\"42\" color_index=\"0\" "
              "name=\"Ann &amp; &quot;Bo&quot; &lt;x>\" password=\"\" />\n");
    ASSERT_EQ(Store().ChangeColorIndex(4), 1);
    ASSERT_EQ(Store().ChangeUserID("77"), 1);
    // Each change was saved on its own, so reading the file again brings back all three.
    ASSERT_EQ(Store().Initialize(path), 1);
    const CUser user = Store().GetUser();
    EXPECT_EQ(user.GetID(), "77");
    EXPECT_EQ(user.GetName(), "Ann & \"Bo\" <x>");
    EXPECT_EQ(user.GetColorIndex(), 4);
}

TEST_F(UserStoreTest, UnusableFileIsKeptAsideBeforeTheDefaultReplacesIt) {
    // The unusable cases are text that is not XML, an element without an id, an empty file and a
    // declaration alone.
    const std::string unusable[] = {"not xml <", R"(<user name="no id"/>)", "",
                                    "<?xml version=\"1.0\"?>\n"};
    for (const auto& bytes : unusable) {
        SCOPED_TRACE(bytes);
        TrovTest::TempDir d;
        const std::string p = d / "User.xml";
        TrovTest::WriteFile(p, bytes);
        // Initialize still succeeds: the bytes go to _ReadError_0 and a default user takes their
        // place.
        ASSERT_EQ(Store().Initialize(p), 1);
        EXPECT_EQ(Store().GetMovedAsidePath(), p + "_ReadError_0");
        EXPECT_EQ(TrovTest::ReadFile(p + "_ReadError_0"), bytes);
        EXPECT_EQ(Store().GetUser().GetName(), "user");
        // The default id comes from the clock, so it has at least 14 digits.
        EXPECT_GE(Store().GetUser().GetID().size(), 14u);
    }
    // A second damaged file takes the next free name.
    TrovTest::WriteFile(path + "_ReadError_0", "earlier");
    TrovTest::WriteFile(path, "<<");
    ASSERT_EQ(Store().Initialize(path), 1);
    EXPECT_EQ(TrovTest::ReadFile(path + "_ReadError_0"), "earlier");
    EXPECT_EQ(TrovTest::ReadFile(path + "_ReadError_1"), "<<");
}

TEST_F(UserStoreTest, ChangeToTheSameIdDoesNotTouchTheFile) {
    TrovTest::WriteFile(path, R"(<user id="42" name="Ann" password="" color_index="1"/>)");
    ASSERT_EQ(Store().Initialize(path), 1);
    const ino_t before = Inode(path);
    EXPECT_EQ(Store().ChangeUserID("42"), 1);
    // Changing to the current id skips the save, so the same inode remains.
    EXPECT_EQ(Inode(path), before);
    EXPECT_EQ(Store().ChangeUserID("43"), 1);
    EXPECT_NE(Inode(path), before);  // saved by atomic replacement
}

TEST_F(UserStoreTest, InterruptedSaveLeavesTheOldFile) {
    ASSERT_EQ(Store().Initialize(path), 1);
    const std::string before = TrovTest::ReadFile(path);
    const size_t entries = EntryCount(dir.path());
    {
        // Fails the atomic write after 10 bytes; the hook is removed at the closing brace.
        TrovUtil::Fs::ScopedAtomicWriteHook failing(TrovUtil::Fs::FailAfterBytes(10));
        // Returns 0 when the save fails.
        EXPECT_EQ(Store().ChangeUserName("Nobody"), 0);
    }
    EXPECT_EQ(TrovTest::ReadFile(path), before);
    EXPECT_EQ(EntryCount(dir.path()), entries);        // no temporary file left behind
    EXPECT_EQ(Store().GetUser().GetName(), "Nobody");  // the change lives in memory
}

TEST_F(UserStoreTest, HiddenAttributeIsRemoved) {
    TrovTest::WriteFile(path, R"(<user id="42" name="Ann" password="" color_index="1"/>)");
    // A .hidden list in the same folder that names the file makes the file report the hidden
    // attribute, as the next check confirms.
    TrovTest::WriteFile(dir / ".hidden", "other\nUser.xml\n");
    uint32_t attrs = 0;
    ASSERT_EQ(TrovUtil::Fs::GetAttributes(path, attrs), 0u);
    ASSERT_NE(attrs & TrovUtil::FILE_ATTRIBUTE_HIDDEN, 0u);
    // Initialize clears the attribute by taking the file's line out of .hidden and leaving the
    // other lines.
    ASSERT_EQ(Store().Initialize(path), 1);
    ASSERT_EQ(TrovUtil::Fs::GetAttributes(path, attrs), 0u);
    EXPECT_EQ(attrs & TrovUtil::FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(TrovTest::ReadFile(dir / ".hidden"), "other\n");
}

TEST_F(UserStoreTest, SnapshotsArePublishedAndImmutable) {
    ASSERT_EQ(Store().Initialize(path), 1);
    std::vector<CUser> seen;
    // The listener is called with a shared pointer to a new const user after each change; the
    // token is what removes it.
    const int token = Store().AddUserListener(
        [&seen](const std::shared_ptr<const CUser>& user) { seen.push_back(*user); });
    // The old snapshot keeps the values from the moment it was taken, so changes publish new
    // objects rather than editing this one.
    const auto old = Store().UserSnapshot();
    ASSERT_EQ(Store().ChangeColorIndex(3), 1);
    ASSERT_EQ(Store().ChangeUserName("Bea"), 1);
    Store().RemoveUserListener(token);
    ASSERT_EQ(Store().ChangeUserName("Cid"), 1);

    // Only two calls arrive, since the listener was gone before the change to "Cid".
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].GetColorIndex(), 3);
    EXPECT_EQ(seen[1].GetName(), "Bea");
    EXPECT_EQ(old->GetName(), "user");
    EXPECT_EQ(old->GetColorIndex(), 0);
    EXPECT_EQ(Store().UserSnapshot()->GetName(), "Cid");
}

}  // namespace
