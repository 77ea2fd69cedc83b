// The settings of quillora-serviced, read from its configuration file (INI, section
// [serviced]; default /etc/quillora/serviced.conf, a missing file gives the defaults). The
// daemon is a process of the desktop user: the file decides nothing another account could
// not, since every operation goes through the system's services and their policy.
//
//   installer = /opt/quillora/driver/install   the one program a RunProgram record may
//                             start, through pkexec (polkit asks the user); empty (the
//                             default): RunProgram is refused, as the device's network
//                             adapter needs no installer on Linux
//   pkexec = /usr/bin/pkexec  the program that runs the installer
//   net_usb_id = VID_0B95&PID_772B   the USB ids of the device's network adapter: routes go
//                             only on its network interface
//   dry_run = 1               only log what each record would do (as --dry-run)
// Test-only keys, accepted only together with --channel-prefix:
//   sysfs_root = DIR          a fake sysfs tree for the device's disk and network interface
//   test_device_nodes = 1     the fake tree's disks need no device node under /dev (they are
//                             compared by name; a dry-run daemon then accepts them)
// The disk service and the network service are reached on the system bus
// (DBUS_SYSTEM_BUS_ADDRESS names another one, as for every D-Bus program).
#pragma once

#include <string>

namespace TrovServiced {

struct ServicedConfig {
    std::string installer;  // as configured; empty: none
    std::string pkexec = "/usr/bin/pkexec";
    std::string netUsbId = "VID_0B95&PID_772B";
    std::string sysfsRoot = "/sys";
    bool testDeviceNodes = false;
    std::string mountOptions = "nosuid,nodev,noexec";
    bool dryRun = false;
    // Not a file setting: the bus of the system's services for in-process tests (empty: the
    // system bus, or DBUS_SYSTEM_BUS_ADDRESS).
    std::string busAddress;
};

// Reads the file (a missing file gives the defaults when allowMissing). testMode allows the
// test-only keys. Empty text, or the error.
std::string LoadServicedConfig(const std::string& path, bool allowMissing, bool testMode,
                               ServicedConfig& out);

}  // namespace TrovServiced
