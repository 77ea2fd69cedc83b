// Two users on one machine, each with a companion daemon of their own: the channel objects
// carry the user's id in their names and belong to that user alone (0600), so a record of the
// second user (or of root) never reaches the first user's daemon, and nothing in the first
// user's home changes. Needs root to act as the two users (setpriv, setresuid).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "app/service/ServiceChannel.h"
#include "tests/app/support/ServicedChild.h"
#include "tests/support/SkipOrFail.h"
#include "tests/support/TempDir.h"
#include "util/ipc/ShmObject.h"

using namespace TrovApp;

namespace {

constexpr uid_t kFirst = 65534;   // nobody
constexpr uid_t kSecond = 65533;  // an id without an account

// Every entry below the folder with its owner, mode, size and change time.
std::string Snapshot(const std::string& folder) {
    std::string out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        struct stat st {};
        lstat(e.path().c_str(), &st);
        out += e.path().string() + " " + std::to_string(st.st_uid) + " " +
               std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
               std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) + "\n";
    }
    return out;
}

size_t RecordLines(const std::string& log) {
    size_t n = 0;
    for (size_t at = 0; (at = log.find(" record ", at)) != std::string::npos; ++at) ++n;
    return n;
}

// Runs body as uid in a child process: its exit code.
template <class F>
int AsUser(uid_t uid, F body) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
            setresuid(uid, uid, uid) != 0)
            _exit(90);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A daemon of one user: its folder (lock, log) belongs to that user.
struct UserDaemon {
    TrovTest::TempDir dir;
    TrovTest::ServicedChild child;
    uid_t uid;
    explicit UserDaemon(uid_t u) : uid(u) {
        chmod(dir.path().c_str(), 0755);
        EXPECT_EQ(chown(dir.path().c_str(), u, u), 0);
    }
    bool Start(const std::string& prefix) {
        return child.Start({"--dry-run", "--channel-prefix", prefix, "--lock-file", dir / "lock",
                            "--log", dir / "log", "--config", dir / "none.conf"},
                           10000,
                           {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                            "--regid=" + std::to_string(uid), "--clear-groups"});
    }
    std::string Log() const { return TrovTest::ReadWhole(dir / "log"); }
};

}  // namespace

TEST(ServiceUsers, RecordsOfAnotherUserNeverReachTheDaemon) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        TROV_SKIP_OR_FAIL_IN_CI("needs root and setpriv to act as two users");
    const std::string prefix = TrovTest::UniqueChannelPrefix();
    ASSERT_EQ(TrovUtil::CShmObject::SetNamePrefix(prefix), 1);

    // The first user's home, with a secret.
    TrovTest::TempDir homeDir;
    const std::string home = homeDir / "home";
    TrovTest::MakeDirs(home + "/drive");
    TrovTest::WriteFile(home + "/Misc.ini", "[MISC]\nPASSPHRASE=secret\n");
    chmod((home + "/Misc.ini").c_str(), 0600);
    chmod(homeDir.path().c_str(), 0755);
    for (const std::string& p : {home, home + "/drive", home + "/Misc.ini"})
        ASSERT_EQ(chown(p.c_str(), kFirst, kFirst), 0);
    const std::string before = Snapshot(home);

    UserDaemon first(kFirst), second(kSecond);
    ASSERT_TRUE(first.Start(prefix)) << first.Log();
    ASSERT_TRUE(second.Start(prefix)) << second.Log();

    // The first user's own record reaches the first user's daemon.
    const ServiceRecord grant{ServiceRecordKind::GrantEveryone, "", "", "", home, "everyone"};
    const ServiceRecord release{ServiceRecordKind::DiskRelease, "", "", "/dev/users-test", "", ""};
    EXPECT_EQ(AsUser(kFirst,
                     [&] {
                         CServiceChannel c;
                         if (!c.Open().empty()) return 1;
                         return c.Send(release, 10000).ok() ? 0 : 2;
                     }),
              0);
    const size_t firstLines = RecordLines(first.Log());
    EXPECT_EQ(firstLines, 1u) << first.Log();

    // The second user: its sends reach only its own daemon; the first user's objects cannot
    // be opened by name at all.
    const std::string eventName =
        prefix + "u" + std::to_string(kFirst) + "-" +
        std::string(CServiceChannel::kEventName).substr(std::string("Global\\").size());
    const std::string blockName =
        prefix + "u" + std::to_string(kFirst) + "-" +
        std::string(CServiceChannel::kBlockName).substr(std::string("Global\\").size());
    struct stat st {};
    ASSERT_EQ(stat(("/dev/shm" + eventName).c_str(), &st), 0) << eventName;
    EXPECT_EQ(st.st_uid, kFirst);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(AsUser(kSecond,
                     [&] {
                         for (const std::string& name : {eventName, blockName}) {
                             const int fd = shm_open(name.c_str(), O_RDWR, 0);
                             if (fd >= 0 || errno != EACCES) return 3;
                         }
                         CServiceChannel c;
                         if (!c.Open().empty()) return 4;
                         for (int i = 0; i < 3; ++i)
                             if (!c.Send(i == 0 ? grant : release, 10000).ok()) return 5;
                         return 0;
                     }),
              0);
    EXPECT_EQ(RecordLines(second.Log()), 2u) << second.Log();  // GrantEveryone: debug only

    // Root is another user too: its channel is its own, and there is none.
    CServiceChannel rootChannel;
    EXPECT_NE(rootChannel.Open(), "");

    EXPECT_EQ(RecordLines(first.Log()), firstLines) << first.Log();
    EXPECT_EQ(Snapshot(home), before);
    EXPECT_EQ(first.child.Stop(), 0);
    EXPECT_EQ(second.child.Stop(), 0);
    TrovUtil::CShmObject::SetNamePrefix("/quillora-");
    TrovTest::RemoveShmObjects(prefix);
}
