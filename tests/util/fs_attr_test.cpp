// Attributes on Linux: read-only = owner write bit, hidden = leading dot, ".hidden" list or
// the FAT attribute (through a fake FAT hook: the build machines have no vfat driver).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <string>

#include "tests/support/TempDir.h"
#include "util/fs/FileAttributes.h"
#include "util/misc/Misc.h"

using TrovTest::MakeDirs;
using TrovTest::ReadFile;
using TrovTest::TempDir;
using TrovTest::WriteFile;
using TrovUtil::CMisc;
using TrovUtil::WIN32_FIND_DATAW;
namespace Fs = TrovUtil::Fs;
// Short names for the attribute bits; expected values below are built by OR-ing them.
constexpr uint32_t RO = TrovUtil::FILE_ATTRIBUTE_READONLY;
constexpr uint32_t HID = TrovUtil::FILE_ATTRIBUTE_HIDDEN;
constexpr uint32_t DIR = TrovUtil::FILE_ATTRIBUTE_DIRECTORY;
constexpr uint32_t NORMAL = TrovUtil::FILE_ATTRIBUTE_NORMAL;

namespace {

// Starts from 0xdead so a call that returns 0 without filling the output shows up as a mismatch. A
// non-zero status records a failure naming the path.
uint32_t Attrs(const std::string& path) {
    uint32_t a = 0xdead;
    EXPECT_EQ(Fs::GetAttributes(path, a), 0u) << path;
    return a;
}

// lstat makes a symbolic link count as existing by itself, whatever it points to.
bool Exists(const std::string& p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0;
}

TEST(FsAttrTest, AttributesFromModeTable) {
    struct Case {
        mode_t mode;
        const char* name;
        bool listed, fat;
        uint32_t attrs;
    };
    // Fields per case: mode, name, listed in ".hidden", FAT hidden bit, expected attributes. The
    // rows pin these down: only the owner write bit decides RO (0577 is RO, 0200 is not). A link
    // is NORMAL even with 0777. ".." is not a hidden dot name. NORMAL appears only when no other
    // bit applies.
    const Case cases[] = {
        {S_IFREG | 0644, "f", false, false, NORMAL},
        {S_IFREG | 0444, "f", false, false, RO},
        {S_IFREG | 0577, "f", false, false, RO},  // only the owner's bit counts
        {S_IFREG | 0200, "f", false, false, NORMAL},
        {S_IFDIR | 0755, "d", false, false, DIR},
        {S_IFDIR | 0555, "d", false, false, DIR | RO},
        {S_IFREG | 0644, ".profile", false, false, HID},
        {S_IFREG | 0644, "f", true, false, HID},
        {S_IFREG | 0444, "f", false, true, HID | RO},
        {S_IFLNK | 0777, "link", false, false, NORMAL},
        {S_IFDIR | 0755, "..", false, false, DIR},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Fs::AttributesFromMode(c.mode, c.name, c.listed, c.fat), c.attrs) << c.name;
    }
}

TEST(FsAttrTest, ReadOnlyAndNormal) {
    TempDir t;
    WriteFile(t / "f", "x");
    EXPECT_EQ(Attrs(t / "f"), NORMAL);
    EXPECT_EQ(Fs::SetReadOnly(t / "f", true), 0u);
    EXPECT_EQ(Attrs(t / "f"), RO);
    EXPECT_EQ(Fs::SetNormal(t / "f"), 0u);
    EXPECT_EQ(Attrs(t / "f"), NORMAL);
    EXPECT_EQ(Fs::SetReadOnly(t / "missing", true), 2u);
    MakeDirs(t / "d");
    // A trailing separator is accepted, and a folder reports DIR together with RO.
    EXPECT_EQ(Fs::SetReadOnly(t / "d/", true), 0u);
    EXPECT_EQ(Attrs(t / "d"), DIR | RO);
}

TEST(FsAttrTest, HiddenThroughTheHiddenFile) {
    TempDir t;
    WriteFile(t / "a", "");
    WriteFile(t / "b", "");
    WriteFile(t / ".dot", "");
    EXPECT_EQ(Attrs(t / ".dot"), HID);
    EXPECT_EQ(Fs::SetHidden(t / "a", true), 0u);
    EXPECT_EQ(Fs::SetHidden(t / "b", true), 0u);
    // Hiding an already listed name adds no second line. The list keeps the order of the calls,
    // "a" then "b".
    EXPECT_EQ(Fs::SetHidden(t / "a", true), 0u);  // twice: listed once
    EXPECT_EQ(ReadFile(t / ".hidden"), "a\nb\n");
    EXPECT_EQ(Attrs(t / "a"), HID);
    EXPECT_EQ(Attrs(t / "b"), HID);
    WIN32_FIND_DATAW e;
    // GetFileInfo returns 1 and reports the same attributes, so the ".hidden" list reaches
    // listings too.
    ASSERT_EQ(CMisc::GetFileInfo(t / "a", e), 1);
    EXPECT_EQ(e.dwFileAttributes, HID);
    EXPECT_EQ(Fs::SetHidden(t / "a", false), 0u);
    EXPECT_EQ(ReadFile(t / ".hidden"), "b\n");
    EXPECT_EQ(Attrs(t / "a"), NORMAL);
    EXPECT_EQ(Fs::SetHidden(t / "b", false), 0u);
    EXPECT_FALSE(Exists(t / ".hidden"));  // empty list: the file goes
    // A dot name is always hidden; other errors.
    EXPECT_EQ(Fs::SetHidden(t / ".dot", true), 0u);
    // A dot name is hidden by the name itself, so hiding it succeeds without change and unhiding
    // it fails with 5.
    EXPECT_EQ(Fs::SetHidden(t / ".dot", false), 5u);
    EXPECT_EQ(Fs::SetHidden(t / "missing", true), 2u);
    WriteFile(t / "line\nbreak", "");
    // A name containing a newline cannot be one line of ".hidden", so it is refused with 123.
    EXPECT_EQ(Fs::SetHidden(t / "line\nbreak", true), 123u);
    // The lead's logger uses this name for its "log" folder.
    MakeDirs(t / "log");
    EXPECT_EQ(TrovUtil::SetHiddenAttribute(t / "log", true), 0u);
    EXPECT_EQ(Attrs(t / "log"), DIR | HID);
}

TEST(FsAttrTest, HiddenFileWrittenByFileManagersIsRead) {
    TempDir t;
    WriteFile(t / "x", "");
    WriteFile(t / "y", "");
    // A CRLF ending and an empty line are tolerated when reading. After the next change the list
    // is rewritten with LF endings, empty lines dropped and the new name appended.
    WriteFile(t / ".hidden", "x\r\n\nother\n");  // CRLF and empty lines tolerated
    EXPECT_EQ(Attrs(t / "x"), HID);
    EXPECT_EQ(Attrs(t / "y"), NORMAL);
    EXPECT_EQ(Fs::SetHidden(t / "y", true), 0u);
    EXPECT_EQ(ReadFile(t / ".hidden"), "x\nother\ny\n");
}

// A fake FAT: every folder counts as FAT; attributes kept per inode.
class FakeFat {
public:
    // Installs three hooks: a FAT check that always says yes, a getter and a setter, both keyed by
    // the inode of the given descriptor. The mutex serialises their use of attrs and gets.
    FakeFat() {
        Fs::SetFatHooks({
            [](int) { return true; },
            [this](int fd, uint32_t& a) {
                std::lock_guard<std::mutex> lock(m);
                // operator[] inserts 0 for an inode never set, so a fresh file reads as having no
                // FAT attributes.
                a = attrs[Inode(fd)];
                ++gets;
                return 0;
            },
            [this](int fd, uint32_t a) {
                std::lock_guard<std::mutex> lock(m);
                attrs[Inode(fd)] = a;
                return 0;
            },
        });
    }
    // An empty hook set puts the defaults back, so later tests do not run against this fake.
    ~FakeFat() { Fs::SetFatHooks({}); }
    // The fstat result is not checked; on failure st_ino stays 0 from the zeroed struct.
    static ino_t Inode(int fd) {
        struct stat st {};
        fstat(fd, &st);
        return st.st_ino;
    }
    std::mutex m;
    std::map<ino_t, uint32_t> attrs;
    int gets = 0;
};

TEST(FsAttrTest, HiddenThroughTheFatHook) {
    TempDir t;
    WriteFile(t / "f", "");
    MakeDirs(t / "d");
    FakeFat fat;
    EXPECT_EQ(Attrs(t / "f"), NORMAL);
    EXPECT_EQ(Fs::SetHidden(t / "f", true), 0u);
    EXPECT_EQ(Fs::SetHidden(t / "d", true), 0u);
    EXPECT_FALSE(Exists(t / ".hidden"));  // on FAT the attribute, not the list
    EXPECT_EQ(Attrs(t / "f"), HID);
    EXPECT_EQ(Attrs(t / "d"), DIR | HID);
    struct stat st {};
    ASSERT_EQ(stat((t / "f").c_str(), &st), 0);
    EXPECT_EQ(fat.attrs[st.st_ino], Fs::kFatAttrHidden);
    EXPECT_EQ(Fs::SetHidden(t / "f", false), 0u);
    EXPECT_EQ(Attrs(t / "f"), NORMAL);
    // A positive count shows the attributes were read through the getter hook.
    EXPECT_GT(fat.gets, 0);
}

TEST(FsAttrTest, FatHookErrorsAreReported) {
    TempDir t;
    WriteFile(t / "f", "");
    // Both hooks fail with EPERM. SetHidden reports 5, while GetAttributes still returns 0 (Attrs
    // checks it) and treats the file as not hidden.
    Fs::SetFatHooks({[](int) { return true; }, [](int, uint32_t&) { return EPERM; },
                     [](int, uint32_t) { return EPERM; }});
    EXPECT_EQ(Fs::SetHidden(t / "f", true), 5u);
    EXPECT_EQ(Attrs(t / "f"), NORMAL);  // unreadable FAT attribute: not hidden
    // These hooks were installed directly rather than through FakeFat, so they must be reset here
    // by hand.
    Fs::SetFatHooks({});
}

TEST(FsAttrTest, RealFatCallsOutsideFatAreNotUsed) {
    // On this machine's file system the real isFat says no: ".hidden" is used.
    TempDir t;
    WriteFile(t / "f", "");
    // Without installed hooks, SetHidden falls back to the ".hidden" list on this file system.
    EXPECT_EQ(Fs::SetHidden(t / "f", true), 0u);
    EXPECT_TRUE(Exists(t / ".hidden"));
}

}  // namespace
