// The process's account and groups, user and group ids by name, the folder write probe
// (real writes: writable, read-only, missing folders; probe names; nothing left behind)
// and the physical memory size.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/SkipOrFail.h"
#include "tests/support/TempDir.h"
#include "util/misc/Misc.h"

using TrovTest::MakeDirs;
using TrovTest::ReadFile;
using TrovTest::TempDir;
using TrovTest::WriteFile;
using TrovUtil::CMisc;

namespace {

std::set<std::string> Entries(const std::string& dir) {
    std::set<std::string> names;
    std::vector<std::string> files;
    CMisc::GetFilesInFolder(files, dir, "");
    for (const std::string& f : files) names.insert(CMisc::GetNameWithExtFromPath(f));
    return names;
}

// Whether this process can really create a file in the folder (the answer the probe must give).
bool CanCreateIn(const std::string& dir) {
    const std::string path = dir + "/direct-check";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return false;
    close(fd);
    unlink(path.c_str());
    return true;
}

TEST(PlatformAccountTest, ProcessAccountIsTheKernelsView) {
    CMisc::ProcessAccount account;
    ASSERT_EQ(CMisc::GetProcessAccount(account), 1);
    EXPECT_EQ(account.uid, getuid());
    EXPECT_EQ(account.gid, getgid());
    std::vector<gid_t> gids(static_cast<size_t>(getgroups(0, nullptr)));
    gids.resize(static_cast<size_t>(getgroups(static_cast<int>(gids.size()), gids.data())));
    EXPECT_EQ(account.groups, std::vector<uint32_t>(gids.begin(), gids.end()));
}

TEST(PlatformAccountTest, UserNameGroupsAndIds) {
    const struct passwd* pw = getpwuid(getuid());
    std::string name = "unchanged";
    if (pw == nullptr) {  // a uid without a name (some containers)
        EXPECT_EQ(CMisc::GetWinLogonUserName(name), 0);
        EXPECT_EQ(name, "unchanged");
        return;
    }
    const std::string user = pw->pw_name;
    const gid_t primary = pw->pw_gid;
    ASSERT_EQ(CMisc::GetWinLogonUserName(name), 1);
    EXPECT_EQ(name, user);

    uint32_t uid = 12345;
    ASSERT_EQ(CMisc::GetUserId(user, uid), 1);
    EXPECT_EQ(uid, getuid());

    // Appended to what the vector holds; the primary group comes first.
    std::vector<std::string> groups = {"users"};
    EXPECT_EQ(CMisc::GetWinUserGroups(user, groups), 1);
    ASSERT_GE(groups.size(), 2u);
    EXPECT_EQ(groups[0], "users");
    const struct group* gr = getgrgid(primary);
    ASSERT_NE(gr, nullptr);
    EXPECT_EQ(groups[1], gr->gr_name);
    for (size_t i = 1; i < groups.size(); ++i) {
        uint32_t gid = 0;
        EXPECT_EQ(CMisc::GetGroupId(groups[i], gid), 1) << groups[i];
        EXPECT_NE(getgrgid(gid), nullptr);
    }

    // Unknown names: ids untouched, the group list unchanged but the call still "succeeds".
    const std::string unknown = "no-such-account-qz";
    std::vector<std::string> none = {"x"};
    EXPECT_EQ(CMisc::GetWinUserGroups(unknown, none), 1);
    EXPECT_EQ(none, std::vector<std::string>{"x"});
    uid = 777;
    uint32_t gid = 888;
    EXPECT_EQ(CMisc::GetUserId(unknown, uid), 0);
    EXPECT_EQ(CMisc::GetGroupId(unknown, gid), 0);
    EXPECT_EQ(uid, 777u);
    EXPECT_EQ(gid, 888u);
}

TEST(PlatformAccountTest, WriteProbeTable) {
    TempDir t;
    MakeDirs(t / "writable");
    MakeDirs(t / "readonly");
    WriteFile(t / "file", "x");
    ASSERT_EQ(chmod((t / "readonly").c_str(), 0555), 0);
    struct Case {
        std::string folder;
        int expect;
    };
    // Root ignores mode bits: the 0555 folder is writable exactly when a real write works.
    const std::vector<Case> cases = {
        {t / "writable", 1},
        {t / "writable/", 1},
        {t / "readonly", CanCreateIn(t / "readonly") ? 1 : 0},
        {t / "missing", 0},
        {t / "file", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CMisc::HaveDirWrittenRight(c.folder), c.expect) << c.folder;
    }
    EXPECT_TRUE(Entries(t / "writable").empty());
    EXPECT_TRUE(Entries(t / "readonly").empty());
    chmod((t / "readonly").c_str(), 0755);
}

// The probe takes the first free number, touches nothing else and removes its file; a
// dangling link under a free-looking number is neither followed nor removed.
TEST(PlatformAccountTest, WriteProbeNamesAndLeavesNothing) {
    TempDir t;
    MakeDirs(t / "dir");
    WriteFile(t / "dir/0", "zero");
    MakeDirs(t / "dir/1");
    ASSERT_EQ(symlink((t / "target").c_str(), (t / "dir/2").c_str()), 0);

    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_GE(inotify_add_watch(fd, (t / "dir").c_str(), IN_CREATE | IN_DELETE), 0);
    EXPECT_EQ(CMisc::HaveDirWrittenRight(t / "dir"), 1);

    std::vector<std::string> created, deleted;
    alignas(inotify_event) char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    for (ssize_t off = 0; off < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
        (e->mask & IN_CREATE ? created : deleted).push_back(e->len ? e->name : "");
        off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
    EXPECT_EQ(created, std::vector<std::string>{"3"});
    EXPECT_EQ(deleted, std::vector<std::string>{"3"});
    EXPECT_EQ(Entries(t / "dir"), (std::set<std::string>{"0", "1", "2"}));
    EXPECT_EQ(ReadFile(t / "dir/0"), "zero");
    struct stat st;
    EXPECT_NE(lstat((t / "target").c_str(), &st), 0);  // the link was not written through
}

// A folder on a read-only mount, made in a private mount namespace of a child process.
TEST(PlatformAccountTest, WriteProbeOnReadOnlyMount) {
    TempDir t;
    MakeDirs(t / "ro");
    const std::string dir = t / "ro";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(77);
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            _exit(77);
        if (CanCreateIn(dir)) _exit(3);  // not really read-only
        _exit(CMisc::HaveDirWrittenRight(dir) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) TROV_SKIP_OR_FAIL_IN_CI("cannot make a private read-only mount");
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the probe said writable; 3: the mount was writable";
    EXPECT_TRUE(Entries(dir).empty());
}

TEST(PlatformAccountTest, MemoryCapacityIsMemTotal) {
    std::ifstream in("/proc/meminfo");
    std::string key, unit;
    uint64_t kib = 0;
    while (in >> key >> kib >> unit && key != "MemTotal:") {
    }
    ASSERT_EQ(key, "MemTotal:");
    uint64_t bytes = 0;
    ASSERT_EQ(CMisc::GetMemoryCapacity(bytes), 1);
    EXPECT_EQ(bytes, kib * 1024);
}

}  // namespace
