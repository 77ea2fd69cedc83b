// quillora-serviced's checks: the check functions on tables of cases, and a dry-run daemon
// that refuses every unsafe record with a reply the sender reads (reason and words), resets
// the event so no sender is held up, and accepts the safe ones.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/service/ServiceChannel.h"
#include "app/service/ServiceRefusal.h"
#include "tests/app/support/ServicedChild.h"
#include "tests/support/FakeSysfs.h"
#include "tests/support/SkipOrFail.h"
#include "tests/support/TempDir.h"
#include "tools/serviced/SafetyChecks.h"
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
    EXPECT_TRUE(OnConnectedNet(0xC0A80105, "eth0", nets));
    EXPECT_FALSE(OnConnectedNet(0xC0A80105, "usb0", nets));
}

namespace {

bool IsBlock(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

}  // namespace

TEST(ServicedRefusals, UnsafeRecordsAreRefusedWithAReply) {
    if (!IsBlock("/dev/loop7") || !IsBlock("/dev/loop6"))
        TROV_SKIP_OR_FAIL_IN_CI("needs the block devices /dev/loop6 and /dev/loop7");
    TrovTest::TempDir dir;
    const std::string prefix = TrovTest::UniqueChannelPrefix();
    ASSERT_EQ(TrovUtil::CShmObject::SetNamePrefix(prefix), 1);
    TrovTest::FakeSysfs sys;
    sys.Device("1-1", "13fe", "3e00");
    sys.Disk("1-1", "loop7", "7:7", "2048");
    TrovTest::AddInstalledAdapter(sys, "1-2");  // its interface "enx001122" is not up
    TrovTest::WriteFile(dir / "serviced.conf", "[serviced]\nsysfs_root=" + sys.root() + "\n");
    const std::string log = dir / "serviced.log";
    TrovTest::ServicedChild daemon;
    ASSERT_TRUE(daemon.Start({"--dry-run", "--channel-prefix", prefix, "--lock-file", dir / "lock",
                              "--log", log, "--config", dir / "serviced.conf"}));
    CServiceChannel channel;
    ASSERT_EQ(channel.Open(), "");

    using K = ServiceRecordKind;
    using O = ServiceOutcome;
    using R = ServiceReason;
    struct Row {
        ServiceRecord record;
        O outcome;
        R reason;
        std::string words;  // in the reply's text
        uint32_t text;      // the catalogue text the user sees (0: none)
    };
    const Row rows[] = {
        {{K::NetGateway, "", "10.0.0.1", "", "", ""}, O::Refused, R::NotDeviceNet,
         "the device's network interface is not up", kTextRouteRefused},
        {{K::NetAddress, "10.9.9.9", "", "", "", ""}, O::Refused, R::Other, "no gateway announced",
         kTextRouteRefused},
        {{K::NetAddressViaGateway, "127.0.0.1", "10.0.0.1", "", "", ""}, O::Refused, R::Other,
         "127.0.0.1 is not a unicast", kTextRouteRefused},
        {{K::DiskMount, "", "", "/dev/null", "/mnt", ""}, O::Refused, R::NotDeviceDisk,
         "\"/dev/null\" is not a block device", kTextNotDeviceDisk},
        {{K::DiskMount, "", "", "/dev/loop6", "", ""}, O::Refused, R::NotDeviceDisk,
         "\"/dev/loop6\" is not a volume of the device", kTextNotDeviceDisk},
        {{K::DiskMount, "", "", sys.root(), "", ""}, O::Refused, R::NotDeviceDisk,
         "is not a device under /dev", kTextNotDeviceDisk},
        {{K::DiskUnmount, "", "", "", "/proc", ""}, O::Refused, R::NotDeviceDisk,
         "is not a mount point of the device's disk", kTextNotDeviceDisk},
        {{K::DiskRelease, "", "", "/dev/loop6", "", ""}, O::Refused, R::NotDeviceDisk,
         "is not a disk of the device", kTextNotDeviceDisk},
        {{K::RunProgram, "", "", "", "/bin/sh", ""}, O::Refused, R::NoProgram,
         "needs no installer on Linux", kTextProgramRefused},
        // Carried out (in dry-run: what it would do), or nothing to do.
        {{K::GrantEveryone, "", "", "", dir.path(), "everyone"}, O::Done, R::None,
         "left as it is", 0},
        {{K::DiskMount, "", "", "/dev/loop7", "", ""}, O::DryRun, R::None, "mount /dev/loop7", 0},
        {{K::DiskRelease, "", "", "/dev/loop7", "", ""}, O::DryRun, R::None, "release /dev/loop7",
         0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(ServiceRecordKindName(r.record.kind)) + " " + r.words);
        const ServiceSendResult res = channel.Send(r.record, 10000);
        ASSERT_TRUE(res.ok()) << res.error;  // refused records are reset as well
        EXPECT_EQ(res.reply.outcome, r.outcome);
        EXPECT_EQ(res.reply.reason, r.reason);
        EXPECT_NE(res.reply.text.find(r.words), std::string::npos) << res.reply.text;
        EXPECT_EQ(ServiceRefusalText(r.record.kind, res), r.text);
    }
    // Raw records no encoder makes: an unknown kind, another account name.
    ServiceRecordBytes raw{};
    raw[0] = 9;
    ServiceSendResult res = channel.Send(raw, 10000);
    ASSERT_TRUE(res.ok());
    EXPECT_EQ(res.reply.outcome, O::Refused);
    EXPECT_NE(TrovTest::ReadWhole(log).find("record refused: unknown record: group 9"),
              std::string::npos);
    // The refusals are in the log, GrantEveryone is not (debug level).
    const std::string text = TrovTest::ReadWhole(log);
    EXPECT_NE(text.find("record RunProgram refused: \"/bin/sh\" not started"), std::string::npos);
    EXPECT_EQ(text.find("record GrantEveryone"), std::string::npos);
    EXPECT_EQ(daemon.Stop(), 0);
    TrovUtil::CShmObject::SetNamePrefix("/quillora-");
    TrovTest::RemoveShmObjects(prefix);
}

TEST(ServicedRefusals, UsageRootAndTestOnlySettings) {
    TrovTest::TempDir dir;
    TrovTest::ServicedChild bad;
    // Unknown arguments: usage and exit 2 (the daemon never gets ready).
    EXPECT_FALSE(bad.Start({"--frobnicate"}, 5000));
    EXPECT_EQ(bad.Stop(), 2);
    // Test-only settings are refused without --channel-prefix; as root the daemon refuses to
    // run at all (it is a process of the desktop user).
    TrovTest::WriteFile(dir / "c.conf", "[serviced]\nsysfs_root=/tmp\n");
    TrovTest::ServicedChild daemon;
    EXPECT_FALSE(daemon.Start({"--dry-run", "--config", dir / "c.conf", "--lock-file", dir / "lock",
                               "--log", dir / "log"}, 5000));
    EXPECT_EQ(daemon.Stop(), 1);
    EXPECT_NE(TrovTest::ReadWhole(dir / "log")
                  .find(geteuid() == 0 ? "not as root" : "test setting"),
              std::string::npos);
}
