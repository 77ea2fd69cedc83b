// USB devices through sysfs (see UsbDevices.h).
#include "util/platform/UsbDevices.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <utility>

#include "util/fs/MountInfo.h"
#include "util/log/Logger.h"

namespace TrovUtil {

namespace {

// Deep enough for host/target/lun/block/disk/partition below a USB interface; sysfs links
// are never followed, so the walk cannot loop.
constexpr int kMaxDepth = 12;

// Returns the value of one hexadecimal digit, or -1. ParseUsbId tests for a result of at least 0
// to decide whether a character is a digit.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One to four hexadecimal digits, nothing else.
bool ParseHex16(std::string_view s, uint16_t& out) {
    // The limit of four digits keeps v at or below 0xFFFF, so the cast cannot drop bits. For
    // example, "13fe" gives 1*4096 + 3*256 + 15*16 + 14 = 5118.
    if (s.empty() || s.size() > 4) return false;
    unsigned v = 0;
    for (char c : s) {
        const int d = HexDigit(c);
        if (d < 0) return false;
        v = v * 16 + static_cast<unsigned>(d);
    }
    out = static_cast<uint16_t>(v);
    return true;
}

// A small sysfs attribute, trailing white space removed; nullopt when it cannot be read.
std::optional<std::string> ReadAttr(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // Reads at most 4096 bytes. The trailing newline that sysfs adds is stripped below, so text
    // such as "0781\n" parses as hexadecimal.
    std::string text(4096, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t' ||
                             text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// For "a/b/c" this gives "c" and Parent gives "a/b". Without a slash, BaseName returns the whole
// text and Parent returns an empty string.
std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Parent(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The real sub-folders of a folder (links skipped), in name order.
std::vector<std::string> SubFolders(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return out;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        bool isDir = e->d_type == DT_DIR;
        // Some file systems report no type. lstat then does not follow links, so a link to a
        // folder is still skipped, and that keeps the walk free of loops.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            isDir = lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (isDir) out.push_back(path);
    }
    closedir(d);
    // Sorting makes the result independent of readdir order, and callers rely on that order.
    std::sort(out.begin(), out.end());
    return out;
}

// What lies below one USB device: its block disks (folders under a "block" folder) and the
// folders that own a network interface (the parent of a "net" folder with an entry).
struct Below {
    std::vector<std::string> disks;
    std::vector<std::string> netOwners;
    std::vector<std::string> netNames;  // the network interfaces' names
};

// Depth counts from the device folder. The children of a "block" folder that have a dev file
// become disks and are not entered. Each child of a "net" folder is an interface name, and its
// owner is the folder above "net". Every other folder is walked further.
void Walk(const std::string& dir, int depth, Below& below) {
    if (depth > kMaxDepth) return;
    const std::string name = BaseName(dir);
    for (const std::string& sub : SubFolders(dir)) {
        if (name == "block" && Exists(sub + "/dev")) {
            below.disks.push_back(sub);
            continue;  // partitions are read from the disk itself
        }
        if (name == "net") {
            const std::string owner = Parent(dir);
            // All children of one "net" folder share the same owner, so comparing with the last
            // owner records that owner once.
            if (below.netOwners.empty() || below.netOwners.back() != owner)
                below.netOwners.push_back(owner);
            below.netNames.push_back(BaseName(sub));
            continue;
        }
        Walk(sub, depth + 1, below);
    }
}

// "major:minor" of a block device folder.
bool ReadDevNumbers(const std::string& dir, unsigned& major, unsigned& minor) {
    // For "8:16" this gives major 8 and minor 16. It rejects "8:" and ":16". It rejects "8x:16"
    // because strtoul stops before the colon, and it rejects "8:16x" because characters are left
    // after the number.
    const auto text = ReadAttr(dir + "/dev");
    if (!text) return false;
    const size_t colon = text->find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text->size()) return false;
    char* end = nullptr;
    const unsigned long ma = std::strtoul(text->c_str(), &end, 10);
    if (end != text->c_str() + colon) return false;
    const unsigned long mi = std::strtoul(text->c_str() + colon + 1, &end, 10);
    if (*end != '\0') return false;
    major = static_cast<unsigned>(ma);
    minor = static_cast<unsigned>(mi);
    return true;
}

// The volume folder of a disk: its partition with the lowest number, else the disk itself
// when it holds a medium; empty when neither.
std::string VolumeFolder(const std::string& disk) {
    std::string best;
    long bestNumber = 0;
    // A partition is a subfolder that has both a "partition" attribute and a dev file. The lowest
    // number wins, so of sda2 and sda1, sda1 is chosen. Text that is not a number reads as 0.
    for (const std::string& sub : SubFolders(disk)) {
        const auto number = ReadAttr(sub + "/partition");
        if (!number || !Exists(sub + "/dev")) continue;
        const long n = std::strtol(number->c_str(), nullptr, 10);
        if (best.empty() || n < bestNumber) {
            best = sub;
            bestNumber = n;
        }
    }
    if (!best.empty()) return best;
    const auto size = ReadAttr(disk + "/size");
    // A size of 0 means no medium, for example an empty card reader, and then the disk has no
    // volume.
    if (size && std::strtoull(size->c_str(), nullptr, 10) > 0) return disk;
    return {};
}

// Where the block device major:minor is mounted: the first mount of its whole file system,
// else the first mount of a part of it; empty when none.
std::string MountPointOf(const std::vector<Fs::MountEntry>& mounts, unsigned major,
                         unsigned minor) {
    const Fs::MountEntry* part = nullptr;
    for (const Fs::MountEntry& m : mounts) {
        if (m.major != major || m.minor != minor) continue;
        // A root of "/" means the whole file system is mounted there. A bind mount of a folder
        // inside the file system has another root and is used only when no whole mount exists.
        if (m.root == "/") return m.mountPoint;
        if (part == nullptr) part = &m;
    }
    return part != nullptr ? part->mountPoint : std::string();
}

}  // namespace

// The text is upper-cased so that "vid_13fe" also matches. Only the first occurrence of each key
// is used. id is written only when both fields parse.
bool ParseUsbId(const std::string& text, UsbId& id) {
    std::string upper = text;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    auto field = [&](const char* key, uint16_t& out) {
        const size_t at = upper.find(key);
        if (at == std::string::npos || at + 8 > upper.size()) return false;
        // The key must be followed by exactly four hex digits: "VID_13FE&" passes, "VID_13FE0"
        // fails on the fifth digit, and "VID_13F&" fails in ParseHex16.
        if (at + 8 < upper.size() && HexDigit(upper[at + 8]) >= 0) return false;
        const std::string_view digits = std::string_view(upper).substr(at + 4, 4);
        return digits.size() == 4 && ParseHex16(digits, out);
    };
    UsbId parsed;
    if (!field("VID_", parsed.vendor) || !field("PID_", parsed.product)) return false;
    id = parsed;
    return true;
}

CUsbDeviceScanner::CUsbDeviceScanner() : m_sysRoot("/sys") {}

CUsbDeviceScanner::CUsbDeviceScanner(std::string sysRoot, std::optional<std::string> mountInfo)
    : m_sysRoot(std::move(sysRoot)), m_mountInfo(std::move(mountInfo)) {}

std::vector<std::string> CUsbDeviceScanner::FindDevices(const UsbId& id) const {
    std::vector<std::string> out;
    const std::string base = m_sysRoot + "/bus/usb/devices";
    DIR* d = opendir(base.c_str());
    if (d == nullptr) {
        TROV_LOG_ERROR("cannot list %s", base.c_str());
        return out;
    }
    std::vector<std::string> names;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    // The folder also lists interfaces such as "1-1:1.0", which have no idVendor and are skipped.
    // When nothing matches, the result is empty and nothing is logged.
    for (const std::string& name : names) {
        const std::string dev = base + "/" + name;
        const auto vendor = ReadAttr(dev + "/idVendor");
        const auto product = ReadAttr(dev + "/idProduct");
        UsbId found;
        if (!vendor || !product || !ParseHex16(*vendor, found.vendor) ||
            !ParseHex16(*product, found.product)) {
            continue;  // an interface or a device without ids
        }
        if (found.vendor == id.vendor && found.product == id.product) out.push_back(dev);
    }
    return out;
}

std::vector<UsbDisk> CUsbDeviceScanner::FindDisks(const UsbId& id) const {
    std::vector<UsbDisk> out;
    const std::vector<std::string> devices = FindDevices(id);
    // The mount table is read only when at least one device matches.
    if (devices.empty()) return out;

    std::vector<Fs::MountEntry> mounts;
    if (m_mountInfo) {
        mounts = Fs::ParseMountInfo(*m_mountInfo);
    } else if (!Fs::ReadMountInfo(mounts)) {
        // When the read fails, mounts stays empty, so every mountPoint stays empty.
        TROV_LOG_ERROR("cannot read the mount table; USB volumes are shown as not mounted");
    }

    for (const std::string& dev : devices) {
        UsbDisk disk;
        disk.devicePath = dev;
        Below below;
        Walk(dev, 0, below);
        // When a device has several disks, the first by path is used. A device with no disk still
        // gets an entry that holds only devicePath.
        std::sort(below.disks.begin(), below.disks.end());
        if (!below.disks.empty()) {
            disk.disk = "/dev/" + BaseName(below.disks.front());
            const std::string volume = VolumeFolder(below.disks.front());
            unsigned major = 0, minor = 0;
            // The volume and its mount point are filled in only when the major and minor numbers
            // can be read.
            if (!volume.empty() && ReadDevNumbers(volume, major, minor)) {
                disk.volume = "/dev/" + BaseName(volume);
                disk.mountPoint = MountPointOf(mounts, major, minor);
            }
        }
        out.push_back(std::move(disk));
    }
    return out;
}

int CUsbDeviceScanner::IsDeviceInstalled(const UsbId& id) const {
    const std::vector<std::string> devices = FindDevices(id);
    if (devices.empty()) return 0;
    Below below;
    // Only the last matching device is checked. The device counts as installed when the owner of a
    // network interface has a "driver" entry.
    Walk(devices.back(), 0, below);
    for (const std::string& owner : below.netOwners)
        if (Exists(owner + "/driver")) return 1;
    return 0;
}

std::vector<std::string> CUsbDeviceScanner::FindNetInterfaces(const UsbId& id) const {
    std::vector<std::string> names;
    for (const std::string& device : FindDevices(id)) {
        Below below;
        Walk(device, 0, below);
        // Interface names are grouped by device, in device name order and then in walk order.
        names.insert(names.end(), below.netNames.begin(), below.netNames.end());
    }
    return names;
}

}  // namespace TrovUtil
