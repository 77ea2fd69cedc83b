// The checks quillora-serviced applies to every record before it acts: each record is
// outside input. Each check is a function of its inputs (interface
// table, sysfs root, allowed folders), so tests feed it tables of cases. A check returns an
// empty text when the record may be carried out, else the reason it is refused.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace TrovServiced {

// One IPv4 address of a network interface that is up (host byte order).
struct ConnectedNet {
    std::string interface;
    uint32_t address = 0;
    uint32_t netmask = 0;
};

// The IPv4 networks of the interfaces that are up, loopback excluded (getifaddrs).
std::vector<ConnectedNet> ReadConnectedNets();

// Strict dotted-quad IPv4 text ("a.b.c.d", decimal, no leading zeros); false otherwise.
bool ParseIPv4(const std::string& text, uint32_t& out);

// A host route target: a unicast IPv4 address (not 0.0.0.0, loopback, multicast,
// broadcast or reserved). Empty text when fine.
std::string CheckRouteAddress(const std::string& text);
// A gateway: a host address (not the network or broadcast address, not our own) of a
// directly connected network. The interface comes back.
std::string CheckGateway(const std::string& text, const std::vector<ConnectedNet>& nets,
                         std::string& interface);
// Whether the address lies on the gateway interface's own network (then it is reached
// directly on that interface, not through the gateway).
bool OnConnectedNet(uint32_t address, const std::string& interface,
                    const std::vector<ConnectedNet>& nets);

// Opens a resolved folder or file without following a link in its last part and checks that
// the open object is still the resolved path (nothing swapped in since). The fd comes back.
std::string OpenResolved(const std::string& resolved, bool directory, int& fd);

// A disk identifier that is a block device of a USB device with the device's ids (its
// volume or its whole disk) under the sysfs root. The device path ("/dev/sdb1") comes back.
// nodesMustExist false (tests with a fake tree): the device node need not exist and is
// compared by name.
std::string CheckDeviceDisk(const std::string& disk, const std::string& sysRoot,
                            std::string& device, dev_t& rdev, bool nodesMustExist = true);

// The same, but only the device's volume (its first partition, or the disk itself when it
// has none): what may be formatted. A whole disk that holds partitions is refused.
std::string CheckDeviceVolume(const std::string& disk, const std::string& sysRoot,
                              std::string& device, dev_t& rdev, bool nodesMustExist = true);

// The network interfaces of the device's USB network adapter (its ids, "VID_xxxx&PID_yyyy",
// looked up under the sysfs root).
std::vector<std::string> DeviceNetInterfaces(const std::string& sysRoot,
                                             const std::string& usbId);

// The one installer path: the configured path (resolved) must be a regular file owned by
// root and writable by nobody else, as must its folder; the record must name it.
std::string CheckInstaller(const std::string& requested, const std::string& configured);

}  // namespace TrovServiced
