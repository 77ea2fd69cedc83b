// Checks of the records quillora-serviced receives (see SafetyChecks.h).
#include "tools/serviced/SafetyChecks.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <limits.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "shared/Constants.h"
#include "util/platform/UsbDevices.h"

namespace TrovServiced {

namespace {

// Resolves every link and "." or ".." part of the path. An empty text stands for any failure, such
// as a path that does not exist, so callers compare the result or test it for empty.
std::string RealPath(const std::string& path) {
    // With a null buffer realpath allocates the result itself, which is why it is freed after the
    // copy.
    char* r = realpath(path.c_str(), nullptr);
    if (r == nullptr)
        return {};
    std::string out(r);
    free(r);
    return out;
}

}  // namespace

// Collects one entry per IPv4 address, so an interface with two addresses gives two entries; a
// failing getifaddrs gives an empty list.
std::vector<ConnectedNet> ReadConnectedNets() {
    std::vector<ConnectedNet> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        // Entries without an address or netmask are skipped, as are entries that are not IPv4,
        // such as IPv6 or link-layer ones.
        if (a->ifa_addr == nullptr || a->ifa_netmask == nullptr ||
            a->ifa_addr->sa_family != AF_INET)
            continue;
        if ((a->ifa_flags & IFF_UP) == 0 || (a->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        ConnectedNet n;
        n.interface = a->ifa_name;
        n.address = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
        n.netmask = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr);
        out.push_back(n);
    }
    freeifaddrs(list);
    return out;
}

bool ParseIPv4(const std::string& text, uint32_t& out) {
    uint32_t v = 0;
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.')
                return false;
            ++i;
        }
        const size_t start = i;
        unsigned n = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3)
            n = n * 10 + static_cast<unsigned>(text[i++] - '0');
        if (i == start || n > 255 || (i - start > 1 && text[start] == '0'))
            return false;
        v = (v << 8) | n;
    }
    // Any text after the fourth part, as in "1.2.3.4.5", refuses the whole text; out is written
    // only on success.
    if (i != text.size())
        return false;
    out = v;
    return true;
}

std::string CheckRouteAddress(const std::string& text) {
    uint32_t a = 0;
    if (!ParseIPv4(text, a))
        return "not an IPv4 address: \"" + text + "\"";
    // The first octet decides: 0 is this network, 127 is loopback, and 224 and above covers
    // multicast, the reserved block and 255.255.255.255.
    const uint32_t top = a >> 24;
    if (a == 0)
        return "0.0.0.0 (the default route) is never changed";
    if (top == 0 || top == 127 || top >= 224)
        return text +
               " is not a unicast host address (this-network, loopback, multicast "
               "or reserved)";
    return {};
}

std::string CheckGateway(const std::string& text, const std::vector<ConnectedNet>& nets,
                         std::string& interface) {
    std::string err = CheckRouteAddress(text);
    if (!err.empty())
        return "gateway: " + err;
    // The result is not checked again because CheckRouteAddress has already parsed the same text.
    uint32_t g = 0;
    ParseIPv4(text, g);
    // The first connected network that contains the gateway decides; later matches are not looked
    // at.
    for (const ConnectedNet& n : nets) {
        if ((g & n.netmask) != (n.address & n.netmask))
            continue;
        if (g == n.address)
            return "gateway " + text + " is this machine's own address";
        const uint32_t host = g & ~n.netmask;
        if (n.netmask != 0xffffffffu && n.netmask != 0xfffffffeu &&
            (host == 0 || host == ~n.netmask))
            return "gateway " + text + " is the network or broadcast address of " + n.interface;
        // interface is written only when the gateway is accepted.
        interface = n.interface;
        return {};
    }
    return "gateway " + text + " is not on a directly connected network";
}

bool OnConnectedNet(uint32_t address, const std::string& interface,
                    const std::vector<ConnectedNet>& nets) {
    // Only the networks of the named interface count; a match on another interface gives false.
    for (const ConnectedNet& n : nets)
        if (n.interface == interface && (address & n.netmask) == (n.address & n.netmask))
            return true;
    return false;
}

std::string OpenResolved(const std::string& resolved, bool directory, int& fd) {
    // O_PATH opens the object without reading it, and O_NOFOLLOW makes a link in the last part
    // fail instead of being followed.
    fd = open(resolved.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC | (directory ? O_DIRECTORY : 0));
    if (fd < 0)
        return "cannot open \"" + resolved + "\" without following links";
    char buf[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // The kernel's name for the open descriptor is compared with the resolved path. readlink adds
    // no terminating NUL, so the text is built from its length. On any mismatch the descriptor is
    // closed and fd is set to -1.
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf);
    if (n <= 0 || std::string(buf, static_cast<size_t>(n)) != resolved) {
        close(fd);
        fd = -1;
        return "\"" + resolved + "\" changed while it was checked";
    }
    return {};
}

namespace {

std::string CheckDevice(const std::string& disk, const std::string& sysRoot, bool volumeOnly,
                        bool nodesMustExist, std::string& device, dev_t& rdev) {
    // rfind at position 0 is a prefix test: the text must start with "/dev/".
    if (disk.rfind("/dev/", 0) != 0)
        return "disk \"" + disk + "\" is not a device under /dev";
    struct stat st {};
    if (nodesMustExist) {
        // A link, such as one under /dev/disk, is resolved so that the comparison below uses the
        // real node name.
        device = RealPath(disk);
        if (device.empty() || stat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
            return "disk \"" + disk + "\" is not a block device";
    } else {
        device = disk;  // a fake sysfs tree's disk (tests): compared by name
    }
    // With real nodes the scanner's paths are resolved before comparing; in a fake tree they are
    // compared as written.
    auto same = [&](const std::string& path) {
        return !path.empty() && (nodesMustExist ? RealPath(path) == device : path == device);
    };
    TrovUtil::UsbId id;
    // Fails only if the built-in id text cannot be parsed.
    if (!TrovUtil::ParseUsbId(TrovGlobal::USB_DISK_ID, id))
        return "bad device id constant";
    const TrovUtil::CUsbDeviceScanner scanner(sysRoot);
    for (const TrovUtil::UsbDisk& d : scanner.FindDisks(id)) {
        // volumeOnly lets only the device's volume match; otherwise its whole disk matches as
        // well.
        if (same(d.volume) || (!volumeOnly && same(d.disk))) {
            // When nodesMustExist is false, st was never filled, so rdev comes back as 0.
            rdev = st.st_rdev;
            return {};
        }
    }
    return "disk \"" + disk + "\" is not a " + (volumeOnly ? "volume" : "disk") +
           " of the device (" + std::string(TrovGlobal::USB_DISK_ID) + ")";
}

}  // namespace

std::string CheckDeviceDisk(const std::string& disk, const std::string& sysRoot,
                            std::string& device, dev_t& rdev, bool nodesMustExist) {
    return CheckDevice(disk, sysRoot, false, nodesMustExist, device, rdev);
}

std::string CheckDeviceVolume(const std::string& disk, const std::string& sysRoot,
                              std::string& device, dev_t& rdev, bool nodesMustExist) {
    return CheckDevice(disk, sysRoot, true, nodesMustExist, device, rdev);
}

std::vector<std::string> DeviceNetInterfaces(const std::string& sysRoot,
                                             const std::string& usbId) {
    TrovUtil::UsbId id;
    // An id text that does not parse gives no interfaces.
    if (!TrovUtil::ParseUsbId(usbId, id))
        return {};
    return TrovUtil::CUsbDeviceScanner(sysRoot).FindNetInterfaces(id);
}

std::string CheckInstaller(const std::string& requested, const std::string& configured) {
    if (configured.empty())
        return "no installer is configured";
    if (requested.empty() || requested[0] != '/')
        return "not an absolute program path";
    // Both paths are resolved, so a link to the configured file is accepted.
    const std::string want = RealPath(configured);
    if (want.empty())
        return "the configured installer does not exist";
    if (RealPath(requested) != want)
        return "\"" + requested + "\" is not the configured installer";
    struct stat st;
    // Write permission for group or others, on the file or, below, on its folder, would let a user
    // other than root replace what is run.
    if (stat(want.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "the installer is not a root-owned file that only root may change";
    // Keeps the trailing slash: "/opt/quillora/driver/install" gives "/opt/quillora/driver/".
    const std::string folder = want.substr(0, want.rfind('/') + 1);
    if (stat(folder.c_str(), &st) != 0 || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "the installer's folder may be changed by others than root";
    return {};
}

}  // namespace TrovServiced
