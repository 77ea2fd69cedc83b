// Test helper: a fake sysfs tree for the USB checks (util/platform/UsbDevices), laid out as
// the kernel lays out /sys, for tests of the scanner and of the session's start-up.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/TempDir.h"

namespace TrovTest {

// A sysfs tree laid out as the kernel does: devices under devices/, listed in
// bus/usb/devices by links (interfaces too), with links pointing back up the tree as
// "subsystem" does, so a walk that follows links never ends.
class FakeSysfs {
public:
    FakeSysfs() : m_root(m_dir / "sys") {
        TrovTest::MakeDirs(m_root + "/bus/usb/devices");
        TrovTest::MakeDirs(m_root + "/bus/usb/drivers/usb-storage");
        TrovTest::MakeDirs(m_root + "/bus/usb/drivers/asix");
    }
    const std::string& root() const { return m_root; }
    std::string listed(const std::string& name) const {
        return m_root + "/bus/usb/devices/" + name;
    }

    // A USB device "name" with the id texts as the files hold them, and its interface.
    void Device(const std::string& name, const std::string& vendor, const std::string& product) {
        const std::string dev = Folder(name);
        TrovTest::MakeDirs(Interface(name));
        TrovTest::WriteFile(dev + "/idVendor", vendor + "\n");
        TrovTest::WriteFile(dev + "/idProduct", product + "\n");
        Link("../../../devices/usb1/" + name, listed(name));
        Link("../../../devices/usb1/" + name + "/" + name + ":1.0", listed(name + ":1.0"));
        Link("../../../../bus/usb", Interface(name) + "/subsystem");
    }
    // A SCSI disk below the device's interface; size in sectors (0: no medium).
    void Disk(const std::string& name, const std::string& block, const std::string& dev,
              const std::string& size = "0") {
        const std::string disk = DiskFolder(name, block);
        TrovTest::MakeDirs(disk + "/queue");
        TrovTest::WriteFile(disk + "/dev", dev + "\n");
        TrovTest::WriteFile(disk + "/size", size + "\n");
        Link("../../../../../../../../../devices", disk + "/subsystem");
    }
    void Partition(const std::string& name, const std::string& block, const std::string& part,
                   int number, const std::string& dev) {
        const std::string p = DiskFolder(name, block) + "/" + part;
        TrovTest::MakeDirs(p + "/holders");
        TrovTest::WriteFile(p + "/partition", std::to_string(number) + "\n");
        TrovTest::WriteFile(p + "/dev", dev + "\n");
    }
    void Driver(const std::string& name, const std::string& driver) {
        Link("../../../../bus/usb/drivers/" + driver, Interface(name) + "/driver");
    }
    void Net(const std::string& name, const std::string& ifname) {
        TrovTest::MakeDirs(Interface(name) + "/net/" + ifname + "/queues/rx-0");
    }

private:
    std::string Folder(const std::string& name) const { return m_root + "/devices/usb1/" + name; }
    std::string Interface(const std::string& name) const {
        return Folder(name) + "/" + name + ":1.0";
    }
    std::string DiskFolder(const std::string& name, const std::string& block) const {
        return Interface(name) + "/host6/target6:0:0/6:0:0:0/block/" + block;
    }
    static void Link(const std::string& target, const std::string& at) {
        ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0) << at;
        struct stat st;
        ASSERT_EQ(stat(at.c_str(), &st), 0) << at << " -> " << target;  // resolves
    }

    TrovTest::TempDir m_dir;
    std::string m_root;
};

// A device's disk with one partition as volume ("sdX1"), as the session looks for it.
// diskDev and partDev are the "major:minor" texts of the disk and its partition.
inline void AddDeviceDisk(FakeSysfs& sys, const std::string& usbName, const std::string& block,
                          const std::string& diskDev, const std::string& partDev) {
    sys.Device(usbName, "13fe", "3e00");
    sys.Disk(usbName, block, diskDev, "1000");
    sys.Partition(usbName, block, block + "1", 1, partDev);
}

// The device's network adapter with its driver bound and its network interface.
inline void AddInstalledAdapter(FakeSysfs& sys, const std::string& usbName) {
    sys.Device(usbName, "0b95", "772b");
    sys.Driver(usbName, "asix");
    sys.Net(usbName, "enx001122");
}

}  // namespace TrovTest
