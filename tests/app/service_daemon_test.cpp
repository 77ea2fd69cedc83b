// quillora-serviced's safety: the check functions on tables of cases, and a dry-run daemon
// that refuses every unsafe record (logged, event reset, sender not held up) and accepts the
// safe ones.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/service/ServiceChannel.h"
#include "tests/app/support/ServicedChild.h"
#include "tests/support/SkipOrFail.h"
#include "tests/support/TempDir.h"
#include "tools/serviced/GrantExecutor.h"
#include "tools/serviced/RouteExecutor.h"
#include "tools/serviced/SafetyChecks.h"
#include "tools/serviced/ServicedConfig.h"
#include "util/ipc/ShmObject.h"

using namespace TrovServiced;
using namespace TrovApp;

TEST(ServicedChecks, RouteAddressesAndGateways) {
    uint32_t v = 0;
    EXPECT_TRUE(ParseIPv4("192.168.1.1", v));
    for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "01.2.3.4", "1.2.3.256", " 1.2.3.4", "a.b.c.d",
                            "1.2.3.4/0"})
        EXPECT_FALSE(ParseIPv4(bad, v)) << bad;
    for (const char* bad : {"0.0.0.0", "127.0.0.1", "224.0.0.1", "255.255.255.255", "0.1.2.3"})
        EXPECT_NE(CheckRouteAddress(bad), "") << bad;
    EXPECT_EQ(CheckRouteAddress("10.2.3.4"), "");

    const std::vector<ConnectedNet> nets = {{"eth0", 0xC0A80164, 0xFFFFFF00},  // 192.168.1.100/24
                                            {"usb0", 0x0A000002, 0xFFFFFFFC}}; // 10.0.0.2/30
    struct Row {
        const char* gateway;
        bool ok;
        const char* interface;
    } rows[] = {{"192.168.1.1", true, "eth0"},   {"10.0.0.1", true, "usb0"},
                {"192.168.1.100", false, ""},    // our own address
                {"192.168.1.255", false, ""},    // broadcast
                {"192.168.1.0", false, ""},      // network
                {"10.0.0.5", false, ""},         // not connected
                {"0.0.0.0", false, ""},          {"bad", false, ""}};
    for (const Row& r : rows) {
        std::string interface;
        EXPECT_EQ(CheckGateway(r.gateway, nets, interface).empty(), r.ok) << r.gateway;
        if (r.ok) {
            EXPECT_EQ(interface, r.interface);
        }
    }
    CRouteExecutor routes(false, "/usr/sbin/ip", [&] { return nets; });
    EXPECT_EQ(routes.RouteArgs("172.16.0.9", "10.0.0.1", "usb0", false),
              (std::vector<std::string>{"/usr/sbin/ip", "-4", "route", "replace", "172.16.0.9/32",
                                        "via", "10.0.0.1", "dev", "usb0"}));
    EXPECT_TRUE(OnConnectedNet(0xC0A80105, "eth0", nets));
    EXPECT_FALSE(OnConnectedNet(0xC0A80105, "usb0", nets));
}

TEST(ServicedChecks, MountSpecAndGrantedModes) {
    const MountSpec vfat = BuildMountSpec(1000, 1001);
    EXPECT_EQ(vfat.fsType, "vfat");
    EXPECT_EQ(vfat.data, "uid=1000,gid=1001,utf8");
    EXPECT_EQ(vfat.flags, static_cast<unsigned long>(MS_NOSUID | MS_NODEV | MS_NOEXEC));
    const MountSpec test = BuildMountSpec(1000, 1001, "ext4");
    EXPECT_EQ(test.fsType, "ext4");
    EXPECT_EQ(test.data, "");
    EXPECT_EQ(test.flags, vfat.flags);
    EXPECT_EQ(CGrantExecutor::GrantedMode(S_IFREG | 0600), 0666u);
    EXPECT_EQ(CGrantExecutor::GrantedMode(S_IFREG | 0700), 0777u);
    EXPECT_EQ(CGrantExecutor::GrantedMode(S_IFREG | 04755), 0777u);  // set-id dropped
    EXPECT_EQ(CGrantExecutor::GrantedMode(S_IFDIR | 0700), 0777u);
}

namespace {

// A fake sysfs with the device (13fe:3e00) owning block device <dev>.
void FakeDeviceTree(const std::string& root, const std::string& dev, const std::string& numbers) {
    const std::string d = root + "/bus/usb/devices/1-1";
    const std::string blk = d + "/1-1:1.0/host0/target0:0:0/0:0:0:0/block/" + dev;
    TrovTest::MakeDirs(blk);
    TrovTest::WriteFile(d + "/idVendor", "13fe\n");
    TrovTest::WriteFile(d + "/idProduct", "3e00\n");
    TrovTest::WriteFile(blk + "/dev", numbers + "\n");
    TrovTest::WriteFile(blk + "/size", "2048\n");
}

bool IsBlock(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

}  // namespace

TEST(ServicedRefusals, UnsafeRecordsAreRefusedAndReset) {
    if (!IsBlock("/dev/loop7") || !IsBlock("/dev/loop6"))
        TROV_SKIP_OR_FAIL_IN_CI("needs the block devices /dev/loop6 and /dev/loop7");
    TrovTest::TempDir dir;
    const std::string prefix = TrovTest::UniqueChannelPrefix();
    ASSERT_EQ(TrovUtil::CShmObject::SetNamePrefix(prefix), 1);
    const std::string mnt = dir / "mnt", prog = dir / "prog", other = dir / "other";
    for (const std::string& d : {mnt + "/disk", prog + "/sub", other, dir / "inst"})
        TrovTest::MakeDirs(d);
    ASSERT_EQ(symlink(other.c_str(), (mnt + "/escape").c_str()), 0);
    ASSERT_EQ(symlink(other.c_str(), (prog + "/escape").c_str()), 0);
    TrovTest::WriteFile(dir / "inst/installer", "#!/bin/sh\n");
    chmod((dir / "inst/installer").c_str(), 0755);
    TrovTest::WriteFile(other + "/installer", "#!/bin/sh\n");
    FakeDeviceTree(dir / "sys", "loop7", "7:7");
    TrovTest::WriteFile(dir / "serviced.conf",
                        "[serviced]\nmount_root=" + mnt + "\nprogram_folders=" + prog +
                            "\ninstaller=" + (dir / "inst/installer") +
                            "\nsysfs_root=" + (dir / "sys") + "\n");
    const std::string log = dir / "serviced.log";
    TrovTest::ServicedChild daemon;
    ASSERT_TRUE(daemon.Start({"--dry-run", "--channel-prefix", prefix, "--lock-file", dir / "lock",
                              "--log", log, "--config", dir / "serviced.conf"}));
    CServiceChannel channel;
    ASSERT_EQ(channel.Open(), "");

    using K = ServiceRecordKind;
    struct Row {
        ServiceRecord record;
        std::string expect;  // in the record's log line
    };
    const bool root = geteuid() == 0;  // the installer must belong to root
    const Row rows[] = {
        {{K::NetGateway, "", "0.0.0.0", "", "", ""}, "refused: gateway: 0.0.0.0 (the default route)"},
        {{K::NetGateway, "", "203.0.113.77", "", "", ""}, "refused: gateway 203.0.113.77 is not on a directly connected"},
        {{K::NetAddress, "10.9.9.9", "", "", "", ""}, "refused: no gateway announced"},
        {{K::NetAddressViaGateway, "127.0.0.1", "203.0.113.1", "", "", ""}, "refused: 127.0.0.1 is not a unicast"},
        {{K::NetAddressViaGateway, "1.2.3", "203.0.113.1", "", "", ""}, "refused: not an IPv4 address"},
        {{K::DiskMount, "", "", "/dev/null", mnt + "/disk", ""}, "refused: disk \"/dev/null\" is not a block device"},
        {{K::DiskMount, "", "", "/dev/loop6", mnt + "/disk", ""}, "refused: disk \"/dev/loop6\" is not a disk of the device"},
        {{K::DiskMount, "", "", dir / "sys", mnt + "/disk", ""}, "is not a device under /dev"},
        {{K::DiskMount, "", "", "/dev/loop7", other, ""}, "refused: mount path: \"" + other + "\""},
        {{K::DiskMount, "", "", "/dev/loop7", mnt + "/escape", ""}, "is not below an allowed folder"},
        {{K::DiskMount, "", "", "/dev/loop7", mnt, ""}, "is not below an allowed folder"},
        {{K::DiskMount, "", "", "/dev/loop7", "disk", ""}, "not an absolute path"},
        {{K::DiskUnmount, "", "", "", mnt + "/disk", ""}, "is not a mount point"},
        {{K::DiskUnmount, "", "", "", "/proc", ""}, "is not below an allowed folder"},
        {{K::DiskRelease, "", "", "/dev/loop6", "", ""}, "is not a disk of the device"},
        {{K::GrantEveryone, "", "", "", other, "everyone"}, "is not below an allowed folder"},
        {{K::GrantEveryone, "", "", "", prog + "/escape", "everyone"}, "is not below an allowed folder"},
        {{K::GrantEveryone, "", "", "", "/", "everyone"}, "is not below an allowed folder"},
        {{K::GrantEveryone, "", "", "", prog + "/sub/../../other", "everyone"}, "is not below an allowed folder"},
        {{K::RunProgram, "", "", "", other + "/installer", ""}, "is not the configured installer"},
        {{K::RunProgram, "", "", "", "/bin/sh", ""}, "is not the configured installer"},
        // The safe ones.
        {{K::DiskMount, "", "", "/dev/loop7", mnt + "/disk", ""}, "dry-run, would: mount /dev/loop7 at"},
        {{K::DiskRelease, "", "", "/dev/loop7", "", ""}, "dry-run, would: release /dev/loop7"},
        {{K::GrantEveryone, "", "", "", prog + "/sub", "everyone"}, "dry-run, would: grant everyone"},
        {{K::GrantEveryone, "", "", "", mnt + "/disk", "everyone"}, "dry-run, would: grant everyone"},
        {{K::RunProgram, "", "", "", dir / "inst/installer", ""},
         root ? "dry-run, would: run " : "refused: the installer is not a root-owned file"},
    };
    size_t seen = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(ServiceRecordKindName(r.record.kind)) + " " + r.expect);
        const ServiceSendResult res = channel.Send(r.record, 10000);
        ASSERT_TRUE(res.ok()) << res.error;  // refused records are reset as well
        const std::string text = TrovTest::ReadWhole(log);
        const size_t at = text.rfind(std::string("record ") + ServiceRecordKindName(r.record.kind));
        ASSERT_NE(at, std::string::npos);
        ASSERT_GT(at, seen) << "no new line for this record";
        seen = at;
        EXPECT_NE(text.substr(at).find(r.expect), std::string::npos) << text.substr(at);
    }
    // Raw records no encoder makes: an unknown kind, another account name.
    ServiceRecordBytes raw{};
    raw[0] = 9;
    ASSERT_TRUE(channel.Send(raw, 10000).ok());
    EXPECT_NE(TrovTest::ReadWhole(log).find("record refused: unknown record: group 9"), std::string::npos);
    ASSERT_TRUE(EncodeGrantEveryone(prog + "/sub", raw).ok());
    raw[528] = 'E';
    ASSERT_TRUE(channel.Send(raw, 10000).ok());
    EXPECT_NE(TrovTest::ReadWhole(log).find("account \"Everyone\" is not"), std::string::npos);
    EXPECT_EQ(daemon.Stop(), 0);
    TrovUtil::CShmObject::SetNamePrefix("/quillora-");
    TrovTest::RemoveShmObjects(prefix);
}

TEST(ServicedRefusals, UsageAndTestOnlySettings) {
    TrovTest::TempDir dir;
    TrovTest::ServicedChild bad;
    // Unknown arguments: usage and exit 2 (the daemon never gets ready).
    EXPECT_FALSE(bad.Start({"--frobnicate"}, 5000));
    EXPECT_EQ(bad.Stop(), 2);
    // Test-only settings are refused without --channel-prefix.
    TrovTest::WriteFile(dir / "c.conf", "[serviced]\ntest_fs_type=ext4\n");
    TrovTest::ServicedChild daemon;
    EXPECT_FALSE(daemon.Start({"--dry-run", "--config", dir / "c.conf", "--lock-file", dir / "lock",
                               "--log", dir / "log"}, 5000));
    EXPECT_EQ(daemon.Stop(), 1);
    EXPECT_NE(TrovTest::ReadWhole(dir / "log").find("test settings"), std::string::npos);
}

// A folder setting with "*" names stands for every folder that matches it (the users' Quillora
// home folders): paths are resolved first, so a link out of a matching folder is refused, and
// a "*" must be a whole name.
TEST(ServicedChecks, FolderPatternsMatchOneNamePerStar) {
    TrovTest::TempDir dir;
    const std::string home = dir / "home";
    for (const std::string& d :
         {home + "/alice/.local/share/quillora/sub", home + "/bob/.local/share/other", dir / "etc"})
        TrovTest::MakeDirs(d);
    TrovTest::MakeDirs(home + "/eve/.local/share");
    ASSERT_EQ(symlink((dir / "etc").c_str(), (home + "/eve/.local/share/quillora").c_str()), 0);
    const std::string conf = dir / "serviced.conf";
    const auto load = [&](const std::string& folders, TrovServiced::ServicedConfig& config) {
        TrovTest::WriteFile(conf, "[serviced]\nprogram_folders=" + folders + "\n");
        return TrovServiced::LoadServicedConfig(conf, false, true, false, config);
    };
    TrovServiced::ServicedConfig config;
    ASSERT_EQ(load(home + "/*/.local/share/quillora", config), "");
    ASSERT_EQ(config.programFolders.size(), 1u);
    const struct {
        std::string path;
        bool allowed;
    } cases[] = {
        {home + "/alice/.local/share/quillora/sub", true},
        {home + "/bob/../alice/.local/share/quillora/sub", true},
        {home + "/alice/.local/share/quillora", false},  // the folder itself: only below it
        {home + "/bob/.local/share/other", false},
        {home + "/eve/.local/share/quillora", false},  // a link to another folder
        {dir / "etc", false},
    };
    for (const auto& c : cases) {
        std::string resolved;
        EXPECT_EQ(
            TrovServiced::ResolveBelow(c.path, config.programFolders, false, resolved).empty(),
            c.allowed)
            << c.path;
    }
    for (const std::string& bad :
         {home + "/a*/x", home + "/*/../x", std::string("/nonexistent/*/x")})
        EXPECT_NE(load(bad, config), "") << bad;
}
