// /proc/self/mountinfo: parsing, a replaceable source (tests inject text), the mount that
// holds a path, and the file-system names the system shows (PORTING.md):
//   FAT (statfs magic 0x4d44): "FAT32" when f_blocks >= 65525 clusters, else "FAT";
//   ntfs3, ntfs, fuseblk (ntfs-3g) and fuse.ntfs-3g: "NTFS"; exfat: "exFAT";
//   others: their mountinfo type ("ext4", "tmpfs", ...).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TrovUtil::Fs {

struct MountEntry {
    int id = -1;
    int parentId = -1;
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;        // the folder of the file system mounted here ("/" for all of it)
    std::string mountPoint;  // octal escapes (\040 ...) decoded
    std::string options;
    std::string fsType;
    std::string source;
    std::string superOptions;
};

// Parses mountinfo text; malformed lines are skipped.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// Replaces the reader of /proc/self/mountinfo (all threads); an empty function restores
// it. The function returns the text, or nullopt when it cannot be read.
using MountInfoSource = std::function<std::optional<std::string>()>;
void SetMountInfoSource(MountInfoSource source);
// The current mountinfo, parsed. False when it cannot be read.
bool ReadMountInfo(std::vector<MountEntry>& out);

// The mount holding a path: by mount id (statx STATX_MNT_ID) when known, else the last
// entry with the path's device numbers whose mount point is a prefix of the real path,
// else the longest mount-point prefix. Null when none matches.
const MountEntry* FindMountFor(const std::vector<MountEntry>& mounts, int mountId,
                               unsigned major, unsigned minor, const std::string& realPath);

// The name shown for a file system: magic and f_blocks from statfs, type from mountinfo
// (empty when unknown). Empty result: no name known.
std::string FileSystemDisplayName(uint64_t magic, uint64_t blocks, const std::string& fsType);

// A mount of a real block-device file system that counts as a drive: source under /dev/
// (not a squashfs image), the whole file system mounted (root "/").
bool IsDriveMount(const MountEntry& m);

}  // namespace TrovUtil::Fs
