// quillora-serviced carrying out records as root: host routes inside a network namespace the
// test creates, and mounting, unmounting and releasing a loop-mounted ext4 image (the vfat
// options are the unit test's; this kernel has no vfat) through the same code path, plus
// access for everyone on a real tree. Skipped without root or namespaces (failed under CI).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "app/service/ServiceChannel.h"
#include "tests/app/support/ServicedChild.h"
#include "tests/support/SkipOrFail.h"
#include "tests/support/TempDir.h"
#include "util/fs/MountInfo.h"
#include "util/ipc/ShmObject.h"

using namespace TrovApp;
using TrovTest::RunCommand;

namespace {

class ServicedRealMode : public ::testing::Test {
protected:
    void SetUp() override {
        // Both tests need root to mount and change routes; SetUp skips before creating any
        // resources.
        if (geteuid() != 0) TROV_SKIP_OR_FAIL_IN_CI("carrying out records needs root");
        m_prefix = TrovTest::UniqueChannelPrefix();
        ASSERT_EQ(TrovUtil::CShmObject::SetNamePrefix(m_prefix), 1);
    }
    void TearDown() override {
        // Teardown runs in reverse order of use: the daemon goes first, mounts are detached lazily
        // so busy ones still go, the loop device is freed only after its mounts, then the
        // namespace and the channel objects.
        m_daemon.Kill();
        for (const std::string& p : m_mounts) umount2(p.c_str(), MNT_DETACH);
        if (!m_loop.empty()) RunCommand({"losetup", "-d", m_loop});
        if (!m_netns.empty()) RunCommand({"ip", "netns", "del", m_netns});
        TrovUtil::CShmObject::SetNamePrefix("/quillora-");
        TrovTest::RemoveShmObjects(m_prefix);
    }
    void WriteConfig(const std::string& body) {
        TrovTest::WriteFile(m_dir / "serviced.conf", "[serviced]\n" + body);
        chmod((m_dir / "serviced.conf").c_str(), 0644);
    }
    std::vector<std::string> DaemonArgs() {
        return {"--channel-prefix", m_prefix, "--lock-file", m_dir / "lock", "--log",
                m_dir / "log", "--config", m_dir / "serviced.conf"};
    }
    // Options and file system type are joined into one string, so a single search finds either,
    // for example "nosuid" or "ext4".
    bool Mounted(const std::string& path, std::string* options = nullptr) {
        std::vector<TrovUtil::Fs::MountEntry> mounts;
        TrovUtil::Fs::ReadMountInfo(mounts);
        for (const auto& m : mounts)
            if (m.mountPoint == path) {
                if (options != nullptr) *options = m.options + " " + m.fsType;
                return true;
            }
        return false;
    }
    // Only checks that a reply came within 20 seconds, whatever its outcome, so records meant to
    // be refused can be sent through the same helper.
    void Send(const ServiceRecord& r) {
        const ServiceSendResult res = m_channel.Send(r, 20000);
        ASSERT_TRUE(res.ok()) << res.error;
    }

    TrovTest::TempDir m_dir;
    std::string m_prefix, m_netns, m_loop;
    std::vector<std::string> m_mounts;
    TrovTest::ServicedChild m_daemon;
    CServiceChannel m_channel;
};

}  // namespace

TEST_F(ServicedRealMode, HostRoutesInsideANamespace) {
    // The process id in the name keeps parallel runs from sharing a namespace.
    m_netns = "qsvc-" + std::to_string(getpid());
    if (RunCommand({"ip", "netns", "add", m_netns}) != 0) {
        // Cleared so TearDown does not delete a namespace this test did not create.
        m_netns.clear();
        TROV_SKIP_OR_FAIL_IN_CI("network namespaces are not available");
    }
    const std::string& ns = m_netns;
    for (const std::vector<std::string>& c : std::vector<std::vector<std::string>>{
             {"ip", "-n", ns, "link", "add", "qa", "type", "veth", "peer", "name", "qb"},
             {"ip", "-n", ns, "addr", "add", "10.77.0.2/24", "dev", "qa"},
             {"ip", "-n", ns, "link", "set", "qa", "up"},
             {"ip", "-n", ns, "link", "set", "qb", "up"},
             {"ip", "-n", ns, "route", "add", "default", "via", "10.77.0.254"}})
        ASSERT_EQ(RunCommand(c), 0);
    std::string before;
    RunCommand({"ip", "-n", ns, "route", "show", "default"}, &before);
    WriteConfig("");
    // The daemon runs through ip netns exec, so the routes it sets land in the namespace and not
    // on the host.
    ASSERT_TRUE(m_daemon.Start(DaemonArgs(), 10000, {"/usr/sbin/ip", "netns", "exec", ns}))
        << TrovTest::ReadWhole(m_dir / "log");
    ASSERT_EQ(m_channel.Open(), "");
    using K = ServiceRecordKind;
    Send({K::NetGateway, "", "10.77.0.1", "", "", ""});
    Send({K::NetAddress, "172.20.1.5", "", "", "", ""});
    Send({K::NetAddressViaGateway, "172.20.1.6", "10.77.0.1", "", "", ""});
    Send({K::NetAddressViaGateway, "10.77.0.9", "10.77.0.1", "", "", ""});  // on the network
    Send({K::NetAddressViaGateway, "172.20.1.7", "10.88.0.1", "", "", ""});  // refused
    Send({K::NetGateway, "", "0.0.0.0", "", "", ""});                       // refused
    std::string routes, after;
    RunCommand({"ip", "-n", ns, "-4", "route", "show"}, &routes);
    RunCommand({"ip", "-n", ns, "route", "show", "default"}, &after);
    EXPECT_NE(routes.find("10.77.0.1 dev qa"), std::string::npos) << routes;
    EXPECT_NE(routes.find("172.20.1.5 via 10.77.0.1 dev qa"), std::string::npos) << routes;
    EXPECT_NE(routes.find("172.20.1.6 via 10.77.0.1 dev qa"), std::string::npos) << routes;
    EXPECT_NE(routes.find("10.77.0.9 dev qa"), std::string::npos) << routes;
    EXPECT_EQ(routes.find("172.20.1.7"), std::string::npos) << routes;
    EXPECT_EQ(after, before);
    EXPECT_NE(after.find("default via 10.77.0.254"), std::string::npos) << after;
    const std::string log = TrovTest::ReadWhole(m_dir / "log");
    EXPECT_NE(log.find("record NetAddress done: /usr/sbin/ip -4 route replace 172.20.1.5/32"),
              std::string::npos)
        << log;
    EXPECT_EQ(m_daemon.Stop(), 0);
}

TEST_F(ServicedRealMode, MountUnmountReleaseAndGrantOnALoopImage) {
    const std::string image = m_dir / "disk.img";
    if (RunCommand({"truncate", "-s", "16M", image}) != 0 ||
        RunCommand({"mkfs.ext4", "-q", "-F", image}) != 0 ||
        RunCommand({"losetup", "--find", "--show", image}, &m_loop) != 0 || m_loop.empty()) {
        // Cleared so TearDown does not detach a loop device that may belong to something else.
        m_loop.clear();
        TROV_SKIP_OR_FAIL_IN_CI("needs truncate, mkfs.ext4 and a free loop device");
    }
    while (!m_loop.empty() && m_loop.back() == '\n') m_loop.pop_back();
    struct stat st;
    ASSERT_EQ(stat(m_loop.c_str(), &st), 0);
    // The fake sysfs tree makes this loop device the device's USB disk.
    const std::string usb = m_dir / "sys/bus/usb/devices/1-1";
    // substr(5) strips "/dev/", leaving the loop device's name, such as "loop3", as sysfs names
    // it.
    const std::string blk = usb + "/1-1:1.0/host0/block/" + m_loop.substr(5);
    TrovTest::MakeDirs(blk);
    TrovTest::WriteFile(usb + "/idVendor", "13fe\n");
    TrovTest::WriteFile(usb + "/idProduct", "3e00\n");
    // The major:minor pair from st_rdev ties this sysfs entry to the real loop device.
    TrovTest::WriteFile(blk + "/dev", std::to_string(major(st.st_rdev)) + ":" +
                                          std::to_string(minor(st.st_rdev)) + "\n");
    // 32768 sectors of 512 bytes are the image's 16 MiB.
    TrovTest::WriteFile(blk + "/size", "32768\n");
    const std::string mnt = m_dir / "mnt", prog = m_dir / "prog";
    TrovTest::MakeDirs(mnt + "/disk");
    TrovTest::MakeDirs(prog + "/sub");
    TrovTest::WriteFile(prog + "/sub/file", "x");
    chmod((prog + "/sub/file").c_str(), 0600);
    TrovTest::WriteFile(m_dir / "outside", "y");
    chmod((m_dir / "outside").c_str(), 0600);
    ASSERT_EQ(symlink((m_dir / "outside").c_str(), (prog + "/sub/link").c_str()), 0);
    // test_fs_type=ext4 lets the ext4 image go through the mount code path that would otherwise
    // use vfat.
    WriteConfig("mount_root=" + mnt + "\nprogram_folders=" + prog + "\nsysfs_root=" +
                (m_dir / "sys") + "\ntest_fs_type=ext4\n");
    ASSERT_TRUE(m_daemon.Start(DaemonArgs())) << TrovTest::ReadWhole(m_dir / "log");
    ASSERT_EQ(m_channel.Open(), "");
    // Set before the first mount, so TearDown detaches both paths even when an assertion stops the
    // test midway.
    m_mounts = {mnt + "/disk", m_dir / "second"};
    using K = ServiceRecordKind;

    Send({K::DiskMount, "", "", m_loop, mnt + "/disk", ""});
    std::string options;
    ASSERT_TRUE(Mounted(mnt + "/disk", &options)) << TrovTest::ReadWhole(m_dir / "log");
    for (const char* o : {"nosuid", "nodev", "noexec", "ext4"})
        EXPECT_NE(options.find(o), std::string::npos) << options;
    EXPECT_NE(TrovTest::ReadWhole(m_dir / "log").find("record DiskMount done: mount " + m_loop +
                                                      " at " + mnt + "/disk (ext4, nosuid"),
              std::string::npos);
    Send({K::DiskUnmount, "", "", "", mnt + "/disk", ""});
    EXPECT_FALSE(Mounted(mnt + "/disk"));

    // Release: every mount of the disk, also one outside the mount root.
    Send({K::DiskMount, "", "", m_loop, mnt + "/disk", ""});
    TrovTest::MakeDirs(m_dir / "second");
    // A bind mount outside the mount root, which DiskRelease must still find through the disk it
    // belongs to.
    ASSERT_EQ(mount((mnt + "/disk").c_str(), (m_dir / "second").c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_TRUE(Mounted(mnt + "/disk"));
    Send({K::DiskRelease, "", "", m_loop, "", ""});
    EXPECT_FALSE(Mounted(mnt + "/disk"));
    EXPECT_FALSE(Mounted(m_dir / "second"));

    Send({K::GrantEveryone, "", "", "", prog, "everyone"});
    ASSERT_EQ(stat((prog + "/sub/file").c_str(), &st), 0);
    // The file went from 0600 to read and write for all; the folder below gets 0777.
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    ASSERT_EQ(stat((prog + "/sub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777u);
    ASSERT_EQ(stat((m_dir / "outside").c_str(), &st), 0);
    // The link inside prog leads to a file outside it, whose mode stays 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);  // the link was not followed
    EXPECT_EQ(m_daemon.Stop(), 0);
}
