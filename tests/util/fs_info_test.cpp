// CMisc file-system tests and information on Linux: existence, type, listing
// matches, disk space, file-system names from injected mountinfo, drives, desktop, program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"
#include "util/fs/MountInfo.h"
#include "util/misc/Misc.h"

using TrovTest::MakeDirs;
using TrovTest::TempDir;
using TrovTest::WriteFile;
using TrovUtil::CMisc;
using TrovUtil::WIN32_FIND_DATAW;
namespace Fs = TrovUtil::Fs;

namespace {

TEST(FsInfoTest, IsFileExistAndIsDirTable) {
    TempDir t;
    MakeDirs(t / "dir");
    WriteFile(t / "dir/file.txt", "x");
    // On Linux, backslash and colon are ordinary name characters, so this creates one file named
    // a\b:c in t.
    WriteFile(t / "a\\b:c", "x");
    // The relative target "nowhere" resolves inside t, where nothing has that name, so the link
    // dangles.
    ASSERT_EQ(symlink("nowhere", (t / "dangling").c_str()), 0);
    struct Case {
        std::string path;
        int exists, dir;
    };
    // "d*" matches both "dangling" and "dir", and the first in name order wins. "di?" matches only
    // "dir". The backslash-led Windows forms (root, \tmp, network share) are not taken as roots or
    // shares and report 0.
    const std::vector<Case> cases = {
        {t / "dir", 1, 1},
        {t / "dir/", 1, 1},  // one trailing separator removed
        {t / "dir/file.txt", 1, 0},
        {t / "dir/file.txt/", 1, 0},  // the trailing separator is removed first
        {t / "dir/missing", 0, 0},
        {t / "missing/file.txt", 0, 0},
        {t / "dir/*.txt", 1, 0},  // wildcards in the last component
        {t / "dir/file.???", 1, 0},
        {t / "dir/*.doc", 0, 0},
        {t / "d*", 1, 0},   // first match in name order: "dangling", a link, so a file entry
        {t / "di?", 1, 1},
        {t / "a\\b:c", 1, 0},  // backslash and colon are name characters
        {t / "dangling", 1, 0},  // a link is an entry of its own, even when dangling
        {"/", 1, 1},
        {"", 0, 0},
        {"\\", 0, 0},
        {"\\tmp", 0, 0},
        {"\\\\server\\share", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CMisc::IsFileExist(c.path), c.exists) << c.path;
        EXPECT_EQ(CMisc::IsDir(c.path), c.dir) << c.path;
    }
}

// A single letter plus colon counts as absolute, whether bare or followed by either separator, and
// so does a leading slash. "C:x", a lone backslash, the network form, a digit before the colon and
// two letters before it all give 0.
TEST(FsInfoTest, IsAbsolutePathTable) {
    struct Case {
        const char* path;
        int absolute;
    };
    const Case cases[] = {
        {"C:", 1},        {"C:\\", 1},  {"C:\\x\\y", 1}, {"c:/x", 1},
        {"C:x", 0},       {"x", 0},     {"\\x", 0},      {"\\\\server\\share", 0},
        {"", 0},          {"/", 1},     {"/home/u", 1},  {"rel/x", 0},
        {"1:\\x", 0},     {"ab:\\x", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(CMisc::IsAbsolutePath(c.path), c.absolute) << c.path;
}

// The result is 1 only for an existing folder with no entries, with or without a trailing slash. A
// missing path or a regular file gives 0, not an error value.
TEST(FsInfoTest, IsEmptyDirectory) {
    TempDir t;
    MakeDirs(t / "empty");
    MakeDirs(t / "full");
    WriteFile(t / "full/x", "");
    MakeDirs(t / "odd");
    WriteFile(t.path() + "/odd/\xff", "");  // a name the listings skip still counts
    WriteFile(t / "file", "");
    EXPECT_EQ(CMisc::IsEmptyDirectory(t / "empty"), 1);
    EXPECT_EQ(CMisc::IsEmptyDirectory(t / "empty/"), 1);
    EXPECT_EQ(CMisc::IsEmptyDirectory(t / "full"), 0);
    EXPECT_EQ(CMisc::IsEmptyDirectory(t / "odd"), 0);
    EXPECT_EQ(CMisc::IsEmptyDirectory(t / "missing"), 0);
    EXPECT_EQ(CMisc::IsEmptyDirectory(t / "file"), 0);
}

// The entry holds only the last path component as its name. The size 5000 fits in nFileSizeLow, so
// nFileSizeHigh is 0. A plain file reports FILE_ATTRIBUTE_NORMAL, and the short name stays empty.
TEST(FsInfoTest, GetFileInfoFillsTheEntry) {
    TempDir t;
    WriteFile(t / "data.bin", std::string(5000, 'x'));
    MakeDirs(t / "folder");
    WIN32_FIND_DATAW e;
    ASSERT_EQ(CMisc::GetFileInfo(t / "data.bin", e), 1);
    EXPECT_EQ(e.cFileName, "data.bin");
    EXPECT_EQ(e.nFileSizeLow, 5000u);
    EXPECT_EQ(e.nFileSizeHigh, 0u);
    EXPECT_EQ(e.dwFileAttributes, TrovUtil::FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(e.cAlternateFileName.empty());
    // Times are FILETIME: after 2020-01-01 (132223104000000000) and not in the far future.
    const uint64_t write = CMisc::UINT32ToUINT64(e.ftLastWriteTime.dwHighDateTime,
                                                 e.ftLastWriteTime.dwLowDateTime);
    EXPECT_GT(write, 132223104000000000ULL);
    EXPECT_LT(write, 200000000000000000ULL);
    // The trailing separator is dropped, so the name is "folder". A folder reports the directory
    // attribute and size 0.
    ASSERT_EQ(CMisc::GetFileInfo(t / "folder/", e), 1);
    EXPECT_EQ(e.cFileName, "folder");
    EXPECT_EQ(e.dwFileAttributes, TrovUtil::FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(e.nFileSizeLow, 0u);
    // A wildcard in the last component fills the entry from the matching file. A missing path and
    // a backslash-led path both return 0.
    ASSERT_EQ(CMisc::GetFileInfo(t / "*.bin", e), 1);
    EXPECT_EQ(e.cFileName, "data.bin");
    EXPECT_EQ(CMisc::GetFileInfo(t / "missing", e), 0);
    EXPECT_EQ(CMisc::GetFileInfo("\\x", e), 0);
}

// The outputs start at 7 so that a pass proves the call wrote them. The space seen by the caller
// can never exceed the free space, and the free space can never exceed the total.
TEST(FsInfoTest, DiskFreeSpace) {
    TempDir t;
    uint64_t freeForCaller = 7, total = 7, totalFree = 7;
    ASSERT_EQ(CMisc::GetDiskFreeSpaceW(t.path(), freeForCaller, total, totalFree), 1);
    EXPECT_GT(total, 0u);
    EXPECT_LE(freeForCaller, totalFree);
    EXPECT_LE(totalFree, total);
    uint64_t a = 1, b = 2, c = 3;  // untouched on failure
    EXPECT_EQ(CMisc::GetDiskFreeSpaceW(t / "missing/deeper", a, b, c), 0);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(c, 3u);
}

// Restores the real mountinfo at the end of a test.
struct MountInfoGuard {
    // The lambda captures text by copy, so the injected source outlives the constructor argument.
    explicit MountInfoGuard(std::string text) {
        Fs::SetMountInfoSource([text] { return std::optional<std::string>(text); });
    }
    // Passing an empty function restores the real source. This runs even when an ASSERT ends the
    // test early, so injected text never reaches later tests.
    ~MountInfoGuard() { Fs::SetMountInfoSource({}); }
};

// The mountinfo line of the temporary folder's mount with another type and source.
std::string LineFor(const std::string& path, int id, const std::string& type,
                    const std::string& source) {
    // The line has the mountinfo layout: mount id, parent 1, major:minor, root "/", mount point
    // "/", options, "-", type, source, super options. If the kernel does not set STATX_MNT_ID in
    // stx_mask, the given id (999999) is used instead. Device numbers or the "/" prefix then still
    // match t.
    struct statx sx {};
    // EXPECT rather than ASSERT, because gtest ASSERTs need a void function and this one returns a
    // string.
    EXPECT_EQ(statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_MNT_ID, &sx), 0);
    const int mountId = (sx.stx_mask & STATX_MNT_ID) ? static_cast<int>(sx.stx_mnt_id) : id;
    return std::to_string(mountId) + " 1 " + std::to_string(sx.stx_dev_major) + ":" +
           std::to_string(sx.stx_dev_minor) + " / / rw,relatime shared:1 - " + type + " " +
           source + " rw\n";
}

// ntfs3 and fuseblk both show as NTFS and exfat as exFAT, while ext4 and tmpfs pass through
// unchanged. On failure the function returns 0 and clears the name ("old" becomes "").
TEST(FsInfoTest, FileSystemNameFromInjectedMountInfo) {
    TempDir t;
    struct Case {
        std::string type, source, name;
    };
    const std::vector<Case> cases = {
        {"ntfs3", "/dev/sdb1", "NTFS"},
        {"fuseblk", "/dev/sdb1", "NTFS"},  // ntfs-3g
        {"ext4", "/dev/sda2", "ext4"},
        {"tmpfs", "tmpfs", "tmpfs"},
        {"exfat", "/dev/sdc1", "exFAT"},
    };
    for (const auto& c : cases) {
        // The guard is rebuilt on each iteration, so each case sees only its own line.
        MountInfoGuard guard(LineFor(t.path(), 999999, c.type, c.source));
        std::string name = "old";
        ASSERT_EQ(CMisc::GetFileSystemName(t.path(), name), 1) << c.type;
        EXPECT_EQ(name, c.name);
    }
    std::string name = "old";
    EXPECT_EQ(CMisc::GetFileSystemName(t / "missing", name), 0);
    EXPECT_EQ(name, "");
}

// This reads the system's own mountinfo, so only a non-empty name is required.
TEST(FsInfoTest, FileSystemNameOfTheRealMount) {
    TempDir t;
    std::string name;
    ASSERT_EQ(CMisc::GetFileSystemName(t.path(), name), 1);
    EXPECT_FALSE(name.empty());
}

// With the first magic value, 65525 clusters or more means FAT32 and 65524 means FAT; the count
// decides even when the type is empty. 0xEF53 alone gives ext4, and an unknown magic with no type
// gives "".
TEST(FsInfoTest, FatNamesByMagicAndClusterCount) {
    EXPECT_EQ(Fs::FileSystemDisplayName(0x4d44, 65525, "vfat"), "FAT32");
    EXPECT_EQ(Fs::FileSystemDisplayName(0x4d44, 65524, "vfat"), "FAT");
    EXPECT_EQ(Fs::FileSystemDisplayName(0x4d44, 4000000, ""), "FAT32");
    EXPECT_EQ(Fs::FileSystemDisplayName(0xEF53, 1, ""), "ext4");  // no mountinfo line
    EXPECT_EQ(Fs::FileSystemDisplayName(0x12345678, 1, ""), "");
}

// The table has 11 lines. \040 is the octal escape for a space in the mount point.
const char* kMountInfo =
    "21 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "22 21 0:5 / /dev rw,nosuid - devtmpfs udev rw\n"
    "23 21 0:21 / /proc rw - proc proc rw\n"
    "24 21 8:17 / /media/u/USB\\040DISK rw,relatime shared:7 - vfat /dev/sdb1 rw,fmask=0022\n"
    "25 21 8:33 / /mnt/win rw master:3 - ntfs3 /dev/sdc1 rw\n"
    "26 21 8:2 /var/lib/x/hosts /etc/hosts rw - ext4 /dev/sda2 rw\n"  // a bind of a file
    "27 21 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
    "28 21 0:40 / /tmp rw - tmpfs tmpfs rw\n"
    "29 21 0:41 / /home rw - btrfs /dev/nvme0n1p3 rw\n"  // btrfs: anonymous device numbers
    "garbage line\n"
    "30 21 8:2 / / rw - ext4 /dev/sda2 rw\n";  // mounted again on "/": listed once

// Entries keep file order. The garbage line is dropped, leaving 10, and the second "/" mount is
// still parsed, so m[3] is the line with id 24.
TEST(FsInfoTest, ParseMountInfo) {
    const auto m = Fs::ParseMountInfo(kMountInfo);
    ASSERT_EQ(m.size(), 10u);
    EXPECT_EQ(m[3].id, 24);
    EXPECT_EQ(m[3].major, 8u);
    EXPECT_EQ(m[3].minor, 17u);
    EXPECT_EQ(m[3].mountPoint, "/media/u/USB DISK");  // \040 decoded
    EXPECT_EQ(m[3].fsType, "vfat");
    EXPECT_EQ(m[3].source, "/dev/sdb1");
    EXPECT_EQ(m[3].superOptions, "rw,fmask=0022");
    EXPECT_EQ(m[4].fsType, "ntfs3");  // optional field "master:3" skipped
    // A mount id of -1 means "unknown", so device 8:17 selects the entry. A known id (28) wins
    // whatever the device and path. With neither matching, the longest mount-point prefix wins, so
    // "/tmp" beats "/".
    const Fs::MountEntry* found = Fs::FindMountFor(m, -1, 8, 17, "/media/u/USB DISK/a/b");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->id, 24);
    found = Fs::FindMountFor(m, 28, 0, 0, "/whatever");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->fsType, "tmpfs");
    found = Fs::FindMountFor(m, -1, 99, 99, "/tmp/x");  // no device match: longest prefix
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->id, 28);
}

// Results are appended after the existing "kept", in file order, each with a trailing slash. /dev,
// /proc, the file bind, the squashfs snap and tmpfs /tmp are left out, and "/" appears once
// despite its second mount.
TEST(FsInfoTest, LogicalDrivesFromInjectedMountInfo) {
    MountInfoGuard guard(kMountInfo);
    std::vector<std::string> drives = {"kept"};
    ASSERT_EQ(CMisc::GetLogicalDrives(drives), 1);
    EXPECT_EQ(drives, (std::vector<std::string>{"kept", "/", "/media/u/USB DISK/", "/mnt/win/",
                                                "/home/"}));
}

// A source returning an empty optional means mountinfo is unreadable, and the call returns 0.
// After {} restores the real source, the same call succeeds.
TEST(FsInfoTest, LogicalDrivesFailWhenMountInfoUnreadable) {
    Fs::SetMountInfoSource([] { return std::optional<std::string>(); });
    std::vector<std::string> drives;
    EXPECT_EQ(CMisc::GetLogicalDrives(drives), 0);
    Fs::SetMountInfoSource({});
    EXPECT_EQ(CMisc::GetLogicalDrives(drives), 1);
}

// Sets an environment variable for one scope.
struct EnvGuard {
    std::string name;
    std::optional<std::string> old;
    // old stays empty when the variable was unset, so the destructor unsets it rather than leaving
    // it set to an empty string.
    EnvGuard(const char* n, const std::optional<std::string>& value) : name(n) {
        if (const char* v = getenv(n)) old = v;
        if (value) setenv(n, value->c_str(), 1);
        else unsetenv(n);
    }
    ~EnvGuard() {
        if (old) setenv(name.c_str(), old->c_str(), 1);
        else unsetenv(name.c_str());
    }
};

// XDG_CONFIG_HOME points the lookup at t/config. t/home is never created, yet every call returns
// 1, so the path is not checked for existence. The value is unquoted, $HOME is expanded, an
// absolute path keeps its space, and "$HOME" alone gives the home folder.
TEST(FsInfoTest, DesktopPathFromUserDirs) {
    TempDir t;
    EnvGuard home("HOME", t / "home");
    EnvGuard config("XDG_CONFIG_HOME", t / "config");
    MakeDirs(t / "config");
    std::string path;
    ASSERT_EQ(CMisc::GetDesktopPath(path), 1);
    EXPECT_EQ(path, t / "home/Desktop");  // no user-dirs.dirs
    WriteFile(t / "config/user-dirs.dirs",
              "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
              "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    ASSERT_EQ(CMisc::GetDesktopPath(path), 1);
    EXPECT_EQ(path, t / "home/Schreibtisch");
    WriteFile(t / "config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"/srv/desk top\"\n");
    ASSERT_EQ(CMisc::GetDesktopPath(path), 1);
    EXPECT_EQ(path, "/srv/desk top");
    WriteFile(t / "config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME\"\n");
    ASSERT_EQ(CMisc::GetDesktopPath(path), 1);
    EXPECT_EQ(path, t / "home");
}

// The test binary is named util_fs_info_test and sits in the returned folder. The path must be
// absolute and have no trailing slash, so appending "/name" gives a valid path.
TEST(FsInfoTest, ExeParentPathHasNoTrailingSlash) {
    const std::string parent = CMisc::GetExeParentPath();
    ASSERT_FALSE(parent.empty());
    EXPECT_EQ(parent[0], '/');
    EXPECT_NE(parent.back(), '/');
    EXPECT_EQ(CMisc::IsDir(parent), 1);
    EXPECT_EQ(CMisc::IsFileExist(parent + "/util_fs_info_test"), 1);
}

}  // namespace
