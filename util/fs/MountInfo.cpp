// mountinfo parsing and file-system names (see MountInfo.h).
#include "util/fs/MountInfo.h"

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace TrovUtil::Fs {

namespace {

// This guards only the pointer swap: readers copy the shared_ptr under the lock, so a function
// being replaced stays alive until a read that is already using it ends.
std::mutex g_sourceMutex;
std::shared_ptr<const MountInfoSource> g_source;

// Only a failed open yields nullopt; an empty file gives "".
std::optional<std::string> ReadProcMountInfo() {
    std::ifstream in("/proc/self/mountinfo", std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// mountinfo escapes space, tab, newline and backslash as \ooo.
std::string Unescape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // Only a backslash followed by three octal digits, the first one 0 to 3 so the value fits
        // a byte, is decoded; anything else is copied unchanged. For example, "a\040b" gives "a
        // b".
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' &&
            s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 +
                                     (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Runs of spaces are collapsed and no empty fields are produced; tabs would stay inside fields,
// since mountinfo escapes them.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> f;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ') ++j;
        if (j > i) f.push_back(line.substr(i, j - i));
        i = j;
    }
    return f;
}

// Only unsigned decimal digits are accepted, and the check after each digit stops above INT_MAX,
// so the later casts to int cannot overflow: "2147483648" fails.
bool ToInt(std::string_view s, long& v) {
    if (s.empty()) return false;
    v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
        if (v > 0x7fffffff) return false;
    }
    return true;
}

bool IsPrefixPath(const std::string& prefix, const std::string& path) {
    // The root mount point is a prefix of every absolute path.
    if (prefix == "/") return !path.empty() && path[0] == '/';
    // The match must end at a separator: "/mnt" is a prefix of "/mnt" and "/mnt/a" but not of
    // "/mnt2".
    return path.compare(0, prefix.size(), prefix) == 0 &&
           (path.size() == prefix.size() || path[prefix.size()] == '/');
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
    std::vector<MountEntry> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const auto f = Fields(text.substr(start, end - start));
        start = end + 1;
        // id parent major:minor root mountpoint options [optional...] - type source superopts
        size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        // The number of optional fields before "-" varies, so the separator is searched for, and a
        // type and a source must follow it. For example, "22 1 8:1 / / rw shared:1 - ext4
        // /dev/sda1 rw" has dash 7, type "ext4" and source "/dev/sda1".
        if (f.size() < 6 || dash + 2 >= f.size()) continue;
        MountEntry m;
        long id, parent, major, minor;
        const auto colon = f[2].find(':');
        if (!ToInt(f[0], id) || !ToInt(f[1], parent) || colon == std::string_view::npos ||
            !ToInt(f[2].substr(0, colon), major) || !ToInt(f[2].substr(colon + 1), minor)) {
            continue;
        }
        m.id = static_cast<int>(id);
        m.parentId = static_cast<int>(parent);
        m.major = static_cast<unsigned>(major);
        m.minor = static_cast<unsigned>(minor);
        m.root = Unescape(f[3]);
        m.mountPoint = Unescape(f[4]);
        m.options = std::string(f[5]);
        m.fsType = Unescape(f[dash + 1]);
        m.source = Unescape(f[dash + 2]);
        // Super options may be missing, and then they stay empty.
        if (dash + 3 < f.size()) m.superOptions = std::string(f[dash + 3]);
        out.push_back(std::move(m));
    }
    return out;
}

void SetMountInfoSource(MountInfoSource source) {
    // An empty function becomes null, which makes ReadMountInfo read the real file again; the
    // allocation happens before the lock is taken.
    auto next = source ? std::make_shared<const MountInfoSource>(std::move(source)) : nullptr;
    std::lock_guard<std::mutex> lock(g_sourceMutex);
    g_source = std::move(next);
}

bool ReadMountInfo(std::vector<MountEntry>& out) {
    std::shared_ptr<const MountInfoSource> source;
    {
        std::lock_guard<std::mutex> lock(g_sourceMutex);
        source = g_source;
    }
    // The source runs without the lock held, so it may itself call SetMountInfoSource without
    // deadlock.
    const std::optional<std::string> text = source ? (*source)() : ReadProcMountInfo();
    if (!text) return false;
    // out is replaced only after a successful read.
    out = ParseMountInfo(*text);
    return true;
}

const MountEntry* FindMountFor(const std::vector<MountEntry>& mounts, int mountId,
                               unsigned major, unsigned minor, const std::string& realPath) {
    // This returns the first entry with that id, ignoring device and path; -1 skips this step.
    if (mountId >= 0) {
        for (const auto& m : mounts) {
            if (m.id == mountId) return &m;
        }
    }
    const MountEntry* best = nullptr;
    for (const auto& m : mounts) {  // later lines mount over earlier ones
        // The >= lets a later entry with an equally long mount point replace an earlier one, so of
        // two mounts on the same place the later one wins.
        if (m.major == major && m.minor == minor && IsPrefixPath(m.mountPoint, realPath) &&
            (!best || m.mountPoint.size() >= best->mountPoint.size())) {
            best = &m;
        }
    }
    if (best) return best;
    // This fallback ignores device numbers, as needed when statx failed, and keeps the same
    // longest-then-latest rule.
    for (const auto& m : mounts) {
        if (IsPrefixPath(m.mountPoint, realPath) &&
            (!best || m.mountPoint.size() >= best->mountPoint.size())) {
            best = &m;
        }
    }
    // The result points into mounts and is valid only while that vector is unchanged.
    return best;
}

std::string FileSystemDisplayName(uint64_t magic, uint64_t blocks, const std::string& fsType) {
    // 65525 or more blocks gives "FAT32" and 65524 gives "FAT"; the magic is tested first, so the
    // mountinfo type never renames a FAT volume.
    if (magic == 0x4d44) return blocks >= 65525 ? "FAT32" : "FAT";
    // Every fuseblk mount is shown as "NTFS", whatever program serves it.
    if (fsType == "ntfs" || fsType == "ntfs3" || fsType == "fuseblk" ||
        fsType == "fuse.ntfs-3g" || fsType == "fuseblk.ntfs-3g" || fsType == "fuse.lowntfs-3g") {
        return "NTFS";
    }
    if (magic == 0x7366746e) return "NTFS";  // ntfs3 without a mountinfo line
    if (fsType == "exfat" || magic == 0x2011BAB0) return "exFAT";
    // Any other type from mountinfo is shown as is; the magic switch below is reached only when
    // fsType is empty.
    if (!fsType.empty()) return fsType;
    switch (magic) {  // no mountinfo line: the common ones by magic
    case 0xEF53: return "ext4";
    case 0x01021994: return "tmpfs";
    case 0x9123683E: return "btrfs";
    case 0x58465342: return "xfs";
    default: return "";
    }
}

bool IsDriveMount(const MountEntry& m) {
    // For example, source "/dev/sda1" with root "/" counts; a mount of a subfolder (root "/home"),
    // a squashfs image or a "tmpfs" source does not.
    return m.source.rfind("/dev/", 0) == 0 && m.fsType != "squashfs" && m.root == "/";
}

}  // namespace TrovUtil::Fs
