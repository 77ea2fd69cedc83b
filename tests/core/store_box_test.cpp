// The box store on a temporary shared drive: exact file bytes, the folder check and its
// repair at start, the open filter, refused names, damaged files kept aside, interrupted
// saves, and the snapshots that feed the access policy.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/store/BoxManager.h"
#include "tests/support/TempDir.h"
#include "util/fs/AtomicFile.h"

using TrovCore::CBox;
using TrovCore::CBoxManager;

namespace {

// The XML declaration that every saved store file begins with; a store with no boxes saves as this
// line alone.
constexpr const char* kDecl = "<?xml version=\"1.0\"?>\n";

// The store is a single shared instance, so each test calls Initialize with its own path, and that
// call replaces whatever an earlier test left in it.
CBoxManager& Store() {
    return CBoxManager::Instance();
}

// Box names in the order the store returned them, so the tests below can check order as well.
std::vector<std::string> Names(const std::vector<CBox>& boxes) {
    std::vector<std::string> out;
    for (const auto& b : boxes)
        out.push_back(b.GetName());
    return out;
}

class BoxStoreTest : public ::testing::Test {
protected:
    // Creates the system folder, so Box.xml's parent exists, but not the file itself.
    void SetUp() override { TrovTest::MakeDirs(system); }
    bool Exists(const std::string& p) { return std::filesystem::exists(p); }

    TrovTest::TempDir dir;
    // The drive path ends in '/', so a box folder's path is simply drive + name.
    std::string drive = dir / "drive/";
    std::string system = drive + "Quillora System";
    std::string path = system + "/Box.xml";
};

TEST_F(BoxStoreTest, MissingFileStartsEmptyAndEmptyFileLoadsAgain) {
    ASSERT_EQ(Store().Initialize(path, drive), 1);
    EXPECT_EQ(TrovTest::ReadFile(path), kDecl);
    // Loading the file that holds only the declaration is not treated as damage: nothing is moved
    // aside.
    ASSERT_EQ(Store().Initialize(path, drive), 1);
    EXPECT_FALSE(Exists(path + "_ReadError_0"));
    std::vector<CBox> boxes;
    Store().GetBoxes(CBoxManager::BOX_ALL, boxes);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(BoxStoreTest, CreateBoxAddsOnceAndUpdatesTheSameElement) {
    TrovTest::MakeDirs(drive + "Inbox");
    ASSERT_EQ(Store().Initialize(path, drive), 1);
    EXPECT_EQ(Store().CreateBox("Inbox", 1), 1);
    EXPECT_EQ(Store().CreateBox("New & <Box>", 0), 1);
    EXPECT_TRUE(std::filesystem::is_directory(drive + "New & <Box>"));
    // Creating an existing name again updates its element in place, here its open value, instead
    // of adding a second one.
    EXPECT_EQ(Store().CreateBox("Inbox", 0), 1);
    // In the saved file '&' and '<' in names are escaped, while '>' is kept as it is.
    EXPECT_EQ(TrovTest::ReadFile(path), std::string(kDecl) +
                                            "<box name=\"Inbox\" open=\"0\" />\n"
                                            "<box name=\"New &amp; &lt;Box>\" open=\"0\" />\n");
    EXPECT_EQ(Store().HasBoxExisted("Inbox"), 1);
    // Name lookup is case-sensitive.
    EXPECT_EQ(Store().HasBoxExisted("inbox"), 0);
}

TEST_F(BoxStoreTest, InitializeDropsBoxesWhoseFolderIsGone) {
    ASSERT_EQ(Store().Initialize(path, drive), 1);
    ASSERT_EQ(Store().CreateBox("a", 1), 1);
    ASSERT_EQ(Store().CreateBox("b", 0), 1);
    // The folder is empty, so remove deletes it. The next Initialize drops the box whose folder is
    // gone and saves the file again.
    std::filesystem::remove(drive + "a");
    ASSERT_EQ(Store().Initialize(path, drive), 1);
    EXPECT_EQ(TrovTest::ReadFile(path), std::string(kDecl) + "<box name=\"b\" open=\"0\" />\n");
}

TEST_F(BoxStoreTest, FiltersAndFolderCheck) {
    // The first three values count as open. "0", "false", an empty value and a missing attribute
    // (nullptr writes no attribute at all) count as closed.
    const char* opens[] = {"1", "true", "Yes", "0", "false", "", nullptr};
    std::string text = kDecl;
    for (int i = 0; i < 7; ++i) {
        const std::string name = "b" + std::to_string(i);
        TrovTest::MakeDirs(drive + name);
        text += "<box name=\"" + name + "\"" +
                (opens[i] ? std::string(" open=\"") + opens[i] + "\"" : "") + " />\n";
    }
    TrovTest::WriteFile(path, text);
    ASSERT_EQ(Store().Initialize(path, drive), 1);
    EXPECT_EQ(TrovTest::ReadFile(path), text);  // nothing to drop: saved unchanged

    std::vector<CBox> open, closed, all, none;
    Store().GetBoxes(CBoxManager::BOX_OPEN, open);
    Store().GetBoxes(CBoxManager::BOX_CLOSED, closed);
    Store().GetBoxes(CBoxManager::BOX_ALL, all);
    // A filter value outside the named ones returns nothing.
    Store().GetBoxes(3, none);
    EXPECT_EQ(Names(open), (std::vector<std::string>{"b0", "b1", "b2"}));
    EXPECT_EQ(Names(closed), (std::vector<std::string>{"b3", "b4", "b5", "b6"}));
    EXPECT_EQ(all.size(), 7u);
    EXPECT_TRUE(none.empty());

    std::filesystem::remove(drive + "b1");
    std::vector<CBox> checked, unchecked;
    // With 1 the folder check runs, so b1, whose folder was just removed, is left out; with 0 it
    // stays in.
    Store().GetBoxes(CBoxManager::BOX_OPEN, 1, checked);
    Store().GetBoxes(CBoxManager::BOX_OPEN, 0, unchecked);
    EXPECT_EQ(Names(checked), (std::vector<std::string>{"b0", "b2"}));
    EXPECT_EQ(Names(unchecked), (std::vector<std::string>{"b0", "b1", "b2"}));
}

TEST_F(BoxStoreTest, NamesThatAreNoSingleFolderAreRefused) {
    ASSERT_EQ(Store().Initialize(path, drive), 1);
    ASSERT_EQ(Store().CreateBox("ok", 1), 1);
    // Each refused name returns 0 for both create and rename, leaves no folder behind and leaves
    // the file unchanged.
    for (const std::string bad : {"", ".", "..", "../escape", "a/b", "a\\b", "a;b"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Store().CreateBox(bad, 1), 0);
        EXPECT_EQ(Store().RenameBox("ok", bad), 0);
    }
    EXPECT_FALSE(Exists(dir / "escape"));
    EXPECT_EQ(TrovTest::ReadFile(path), std::string(kDecl) + "<box name=\"ok\" open=\"1\" />\n");
}

TEST_F(BoxStoreTest, RenameDeleteAndOpenStatus) {
    ASSERT_EQ(Store().Initialize(path, drive), 1);
    for (const char* n : {"a", "b", "c"})
        ASSERT_EQ(Store().CreateBox(n, 0), 1);
    EXPECT_EQ(Store().RenameBox("b", "b2"), 1);
    // A rename or delete of a missing name still returns 1, while setting the open status of a
    // missing name returns 0.
    EXPECT_EQ(Store().RenameBox("missing", "x"), 1);
    EXPECT_EQ(Store().SetBoxOpenStatus("a", 1), 1);
    EXPECT_EQ(Store().SetBoxOpenStatus("missing", 1), 0);
    // Opens c and closes a, which was opened two lines above.
    EXPECT_EQ(Store().SetOnlyOneBoxOpen("c"), 1);
    EXPECT_EQ(Store().DeleteBox("missing"), 1);
    EXPECT_EQ(TrovTest::ReadFile(path), std::string(kDecl) +
                                            "<box name=\"a\" open=\"0\" />\n"
                                            "<box name=\"b2\" open=\"0\" />\n"
                                            "<box name=\"c\" open=\"1\" />\n");
    EXPECT_EQ(Store().DeleteBox("a"), 1);
    // Deleting a box removes only its entry, not its folder.
    EXPECT_TRUE(Exists(drive + "a"));  // the folder stays
    EXPECT_EQ(Store().HasBoxExisted("a"), 0);
}

TEST_F(BoxStoreTest, DamagedFileIsKeptAsideAndReplacedByAnEmptyOne) {
    // A cut-off element, so the file cannot be parsed.
    TrovTest::WriteFile(path, "<box name=\"a\" open=");
    ASSERT_EQ(Store().Initialize(path, drive), 1);
    EXPECT_EQ(Store().GetMovedAsidePath(), path + "_ReadError_0");
    EXPECT_EQ(TrovTest::ReadFile(path + "_ReadError_0"), "<box name=\"a\" open=");
    EXPECT_EQ(TrovTest::ReadFile(path), kDecl);
}

TEST_F(BoxStoreTest, InterruptedSaveLeavesTheOldFile) {
    ASSERT_EQ(Store().Initialize(path, drive), 1);
    ASSERT_EQ(Store().CreateBox("a", 1), 1);
    const std::string before = TrovTest::ReadFile(path);
    {
        // The hook makes the atomic write fail after 5 bytes, for this block only.
        TrovUtil::Fs::ScopedAtomicWriteHook failing(TrovUtil::Fs::FailAfterBytes(5));
        // The save fails and the call returns 0, yet the in-memory status has already changed, as
        // the snapshot check below shows.
        EXPECT_EQ(Store().SetBoxOpenStatus("a", 0), 0);
    }
    EXPECT_EQ(TrovTest::ReadFile(path), before);
    // What peers may reach follows memory: the box is closed to them now.
    EXPECT_TRUE(Store().OpenBoxesSnapshot()->empty());
}

TEST_F(BoxStoreTest, OpenBoxesArePublishedAfterEveryChange) {
    TrovTest::MakeDirs(drive + "gone");
    TrovTest::WriteFile(path, std::string(kDecl) + "<box name=\"gone\" open=\"1\" />\n");
    std::vector<std::vector<std::string>> seen;
    // The listener receives the list of open boxes after each change; the token it returns is used
    // to remove it.
    const int token = Store().AddOpenBoxesListener(
        [&seen](const std::shared_ptr<const CBoxManager::BoxList>& open) {
            seen.push_back(Names(*open));
        });
    // The folder is removed after the file naming it was written, so Initialize drops that box.
    std::filesystem::remove(drive + "gone");
    ASSERT_EQ(Store().Initialize(path, drive), 1);
    ASSERT_EQ(Store().CreateBox("a", 1), 1);
    // The snapshot is taken while only a is open; the changes after it must leave it as it is.
    const auto held = Store().OpenBoxesSnapshot();
    ASSERT_EQ(Store().CreateBox("b", 0), 1);
    ASSERT_EQ(Store().SetOnlyOneBoxOpen("b"), 1);
    ASSERT_EQ(Store().RenameBox("b", "c"), 1);
    Store().RemoveOpenBoxesListener(token);

    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen.front().empty());  // the vanished box is never published as open
    EXPECT_EQ(seen.back(), std::vector<std::string>{"c"});
    EXPECT_EQ(Names(*held), std::vector<std::string>{"a"});  // earlier snapshots stay as they were
    EXPECT_EQ(Names(*Store().BoxesSnapshot()), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(*Store().OpenBoxNamesSnapshot(), std::vector<std::string>{"c"});
}

}  // namespace
