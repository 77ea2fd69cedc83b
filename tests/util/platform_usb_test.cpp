// USB devices over a fake sysfs tree: id parsing, the access point's disk found as its block
// device, volume and mount point (none, one and two disks), and whether its network adapter
// is installed (driver bound and network interface present).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "shared/Constants.h"
#include "tests/support/FakeSysfs.h"
#include "tests/support/TempDir.h"
#include "util/misc/Misc.h"
#include "util/platform/UsbDevices.h"

using TrovTest::FakeSysfs;
using TrovTest::MakeDirs;
using TrovTest::TempDir;
using TrovTest::WriteFile;
using TrovUtil::CMisc;
using TrovUtil::CUsbDeviceScanner;
using TrovUtil::UsbDisk;
using TrovUtil::UsbId;

namespace {

// The adapter's id text: per the parsing rules below it gives vendor 0x0b95 and product 0x772b.
constexpr const char* kAdapterId = "USB\\VID_0B95&PID_772B";

// The accepted form is VID_ then PID_, each with exactly four hex digits, in either case. A
// leading "USB\" and a trailing "&REV_..." are allowed. For example,
// "USB\VID_0B95&PID_772B&REV_0001" gives vendor 0x0b95 and product 0x772b. A third or fifth digit,
// a non-hex digit, a missing VID_ part or an empty PID_ part is rejected.
TEST(PlatformUsbTest, ParseUsbIdTable) {
    struct Case {
        const char* text;
        bool ok;
        uint16_t vendor, product;
    };
    const Case cases[] = {
        {"VID_13FE&PID_3E00", true, 0x13fe, 0x3e00},
        {"vid_13fe&pid_3e00", true, 0x13fe, 0x3e00},
        {"USB\\VID_0B95&PID_772B", true, 0x0b95, 0x772b},
        {"USB\\VID_0B95&PID_772B&REV_0001", true, 0x0b95, 0x772b},
        {"VID_13F&PID_3E00", false, 0, 0},    // three digits
        {"VID_13FE0&PID_3E00", false, 0, 0},  // five digits
        {"VID_13GE&PID_3E00", false, 0, 0},
        {"PID_3E00", false, 0, 0},
        {"VID_13FE&PID_", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        // Starting from {1, 2} rather than zeros lets the test see that a rejected text leaves the
        // id exactly as it was.
        UsbId id{1, 2};
        EXPECT_EQ(TrovUtil::ParseUsbId(c.text, id), c.ok) << c.text;
        EXPECT_EQ(id.vendor, c.ok ? c.vendor : 1) << c.text;  // untouched on failure
        EXPECT_EQ(id.product, c.ok ? c.product : 2) << c.text;
    }
}

// mountinfo lines: the system disk, the device's partition 8:17 mounted (name with a space),
// and a bind mount of a folder of it.
const char* kMounted =
    "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
    "40 22 8:17 /photos /srv/photos rw - vfat /dev/sdb1 rw\n"
    "41 22 8:17 / /media/QUILLORA\\040DISK rw,nosuid - vfat /dev/sdb1 rw\n";
// Only the system disk 8:1 is mounted here, so no partition of the device gets a mount point.
const char* kNotMounted = "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n";

// Each case builds a fake sysfs tree and asks for devices with vendor 0x13fe and product 0x3e00.
// Expected disks follow the order the devices are listed in. The volume is the partition with the
// lowest number: sdb2 wins over sdb10. The mount point comes from mountinfo with "\040" read as a
// space. The bind mount of /photos at /srv/photos is not the one reported.
TEST(PlatformUsbTest, CheckUsbDeviceTable) {
    struct Expect {
        std::string node, disk, volume, mountPoint;
    };
    struct Case {
        const char* name;
        std::function<void(FakeSysfs&)> build;
        const char* mountInfo;
        std::vector<Expect> expect;
    };
    const std::vector<Case> cases = {
        {"no device at all", [](FakeSysfs&) {}, kNotMounted, {}},
        {"only another device",
         [](FakeSysfs& s) {
             s.Device("1-1", "0b95", "772b");
             s.Disk("1-1", "sdb", "8:16");
             s.Partition("1-1", "sdb", "sdb1", 1, "8:17");
         },
         kMounted,
         {}},
        {"one disk, lower-case ids, mounted",
         [](FakeSysfs& s) {
             s.Device("1-1", "0b95", "772b");
             s.Device("1-2", "13fe", "3e00");
             s.Disk("1-2", "sdb", "8:16", "7864320");
             s.Partition("1-2", "sdb", "sdb1", 1, "8:17");
         },
         kMounted,
         {{"1-2", "/dev/sdb", "/dev/sdb1", "/media/QUILLORA DISK"}}},
        {"one disk, upper-case ids, not mounted",
         [](FakeSysfs& s) {
             s.Device("1-2", "13FE", "3E00");
             s.Disk("1-2", "sdb", "8:16", "7864320");
             s.Partition("1-2", "sdb", "sdb1", 1, "8:17");
         },
         kNotMounted,
         {{"1-2", "/dev/sdb", "/dev/sdb1", ""}}},
        {"first partition by number",
         [](FakeSysfs& s) {
             s.Device("1-2", "13fe", "3e00");
             s.Disk("1-2", "sdb", "8:16", "7864320");
             s.Partition("1-2", "sdb", "sdb10", 10, "259:0");
             s.Partition("1-2", "sdb", "sdb2", 2, "8:18");
         },
         kNotMounted,
         {{"1-2", "/dev/sdb", "/dev/sdb2", ""}}},
        {"two disks",
         [](FakeSysfs& s) {
             s.Device("1-2", "13fe", "3e00");
             s.Disk("1-2", "sdb", "8:16", "7864320");
             s.Partition("1-2", "sdb", "sdb1", 1, "8:17");
             s.Device("2-1", "13fe", "3E00");
             s.Disk("2-1", "sdc", "8:32", "7864320");
             s.Partition("2-1", "sdc", "sdc1", 1, "8:33");
         },
         kMounted,
         {{"1-2", "/dev/sdb", "/dev/sdb1", "/media/QUILLORA DISK"},
          {"2-1", "/dev/sdc", "/dev/sdc1", ""}}},
        {"disk without partition and without medium",
         [](FakeSysfs& s) {
             s.Device("1-2", "13fe", "3e00");
             // A size of "0" and no partition leave the volume empty, even though kMounted has a
             // line for 8:17.
             s.Disk("1-2", "sdb", "8:16", "0");
         },
         kMounted,
         {{"1-2", "/dev/sdb", "", ""}}},
        {"medium without partition table is its own volume",
         [](FakeSysfs& s) {
             s.Device("1-2", "13fe", "3e00");
             // A disk with a nonzero size and no partition is its own volume. Its mount point is
             // found by the disk's own number, 8:16.
             s.Disk("1-2", "sdb", "8:16", "7864320");
         },
         "41 22 8:16 / /media/whole rw - vfat /dev/sdb rw\n",
         {{"1-2", "/dev/sdb", "/dev/sdb", "/media/whole"}}},
        {"device still without block device",
         [](FakeSysfs& s) { s.Device("1-2", "13fe", "3e00"); },
         kMounted,
         {{"1-2", "", "", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSysfs sys;
        c.build(sys);
        // The scanner reads only the fake tree's root and the given mountinfo text, so no real
        // device or mount of the test machine affects the result.
        const CUsbDeviceScanner scanner(sys.root(), std::string(c.mountInfo));

        const std::vector<UsbDisk> disks = scanner.FindDisks(UsbId{0x13fe, 0x3e00});
        ASSERT_EQ(disks.size(), c.expect.size());
        std::vector<std::string> wantVolumes, wantNodes;
        for (size_t i = 0; i < disks.size(); ++i) {
            // The device path must equal what the fake tree lists for that node name.
            EXPECT_EQ(disks[i].devicePath, sys.listed(c.expect[i].node));
            EXPECT_EQ(disks[i].disk, c.expect[i].disk);
            EXPECT_EQ(disks[i].volume, c.expect[i].volume);
            EXPECT_EQ(disks[i].mountPoint, c.expect[i].mountPoint);
            wantVolumes.push_back(c.expect[i].volume);
            wantNodes.push_back(sys.listed(c.expect[i].node));
        }

        // The CMisc forms: outputs emptied first, one entry per device in the same order.
        std::vector<std::string> volumes = {"stale"}, nodes = {"stale"};
        // Expected to find the same devices as the "vid_13fe&pid_3e00" text below. The "stale"
        // entries show the outputs are emptied before filling.
        CMisc::CheckUsbDevice(TrovGlobal::USB_DISK_ID, volumes, nodes, &scanner);
        EXPECT_EQ(volumes, wantVolumes);
        EXPECT_EQ(nodes, wantNodes);
        std::vector<std::string> onlyVolumes = {"stale"}, onlyNodes = {"stale"};
        // The volume-only and node-only forms must give the same lists as the combined call above.
        CMisc::CheckUsbDevice("vid_13fe&pid_3e00", onlyVolumes, &scanner);
        CMisc::CheckUsbDeviceNodes("vid_13fe&pid_3e00", onlyNodes, &scanner);
        EXPECT_EQ(onlyVolumes, wantVolumes);
        EXPECT_EQ(onlyNodes, wantNodes);
    }
}

// Both failures must leave no entries. The second check starts from vectors the first call already
// emptied, so it proves only that nothing is added.
TEST(PlatformUsbTest, CheckUsbDeviceErrorsGiveNothing) {
    FakeSysfs sys;
    sys.Device("1-2", "13fe", "3e00");
    std::vector<std::string> volumes = {"stale"}, nodes = {"stale"};

    const CUsbDeviceScanner scanner(sys.root(), std::string(kNotMounted));
    // The colon form has no VID_ or PID_ prefix, so parsing fails before any scan.
    CMisc::CheckUsbDevice("13FE:3E00", volumes, nodes, &scanner);  // not an id text
    EXPECT_TRUE(volumes.empty());
    EXPECT_TRUE(nodes.empty());

    // A root that does not exist is treated like a tree with no devices.
    const CUsbDeviceScanner noSysfs(sys.root() + "/missing", std::string(kNotMounted));
    CMisc::CheckUsbDevice(TrovGlobal::USB_DISK_ID, volumes, nodes, &noSysfs);
    EXPECT_TRUE(volumes.empty());
    EXPECT_TRUE(nodes.empty());
}

// A matching device counts as installed only when it has both a bound driver and a network
// interface. Ids match in either case, and the result is 1 or 0.
TEST(PlatformUsbTest, CheckDeviceInstalledTable) {
    struct Case {
        const char* name;
        std::function<void(FakeSysfs&)> build;
        int installed;
    };
    const std::vector<Case> cases = {
        {"absent", [](FakeSysfs& s) { s.Device("1-2", "13fe", "3e00"); }, 0},
        {"driver bound, interface present",
         [](FakeSysfs& s) {
             s.Device("1-3", "0b95", "772b");
             s.Driver("1-3", "asix");
             s.Net("1-3", "enx001122334455");
         },
         1},
        {"upper-case ids",
         [](FakeSysfs& s) {
             s.Device("1-3", "0B95", "772B");
             s.Driver("1-3", "asix");
             s.Net("1-3", "eth1");
         },
         1},
        {"no driver bound",
         [](FakeSysfs& s) {
             s.Device("1-3", "0b95", "772b");
             s.Net("1-3", "eth1");
         },
         0},
        {"driver bound, no network interface",
         [](FakeSysfs& s) {
             s.Device("1-3", "0b95", "772b");
             s.Driver("1-3", "asix");
         },
         0},
        {"the last device listed decides",
         [](FakeSysfs& s) {
             s.Device("1-3", "0b95", "772b");
             s.Driver("1-3", "asix");
             s.Net("1-3", "eth1");
             // This second matching device has neither driver nor interface, so the result is 0
             // even though the first device is complete.
             s.Device("1-4", "0b95", "772b");
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSysfs sys;
        c.build(sys);
        const CUsbDeviceScanner scanner(sys.root(), std::string(kNotMounted));
        // Every case asks about the adapter id, so the 13fe:3e00 device in "absent" is never
        // matched.
        EXPECT_EQ(CMisc::CheckDeviceInstalled(kAdapterId, &scanner), c.installed);
    }
    FakeSysfs sys;
    const CUsbDeviceScanner scanner(sys.root(), std::string(kNotMounted));
    // "USB\VID_0B95" has no PID_ part, so it cannot be parsed and gives 0, the same answer as an
    // absent device.
    EXPECT_EQ(CMisc::CheckDeviceInstalled("USB\\VID_0B95", &scanner), 0);
}

}  // namespace
