// The settings of quillora-serviced, read from its own configuration file (INI, section
// [serviced]). In real mode the file must belong to root and be writable by nobody else:
// the installer path and the allowed folders decide what root does for a sender.
//
//   group = quillora          group of the channel objects (mode 0660); default: the group
//                             of the user who installed the daemon (SUDO_GID), else root's
//   mount_root = /media/quillora   where device disks may be mounted and unmounted
//   program_folders = /opt/quillora:/var/lib/quillora   (':' separated) for GrantEveryone
//                             and the disk format's work folders
// A folder may be a pattern whose "*" names match any one name, such as
// /home/*/.local/share/quillora (every user's Quillora home folder); paths are resolved before
// they are matched, so no link leads out of it.
//   installer = /opt/quillora/driver/install   the one program RunProgram may start
//   ip = /usr/sbin/ip         the route tool (an absolute path)
// Test-only keys, accepted only together with --channel-prefix:
//   sysfs_root = DIR          a fake sysfs tree for the device-disk check
//   test_fs_type = ext4       mount that type instead of vfat (machines without vfat)
//   test_format_image = FILE  DiskFormat may format this one regular image file as the disk
//                             (no block device needed)
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace TrovServiced {

struct ServicedConfig {
    gid_t group = static_cast<gid_t>(-1);
    std::string mountRoot;                    // resolved; empty: no mounts
    std::vector<std::string> programFolders;  // resolved
    std::string installer;                    // as configured
    std::string ipTool = "/usr/sbin/ip";
    std::string sysfsRoot = "/sys";
    std::string testFsType;
    std::string testFormatImage;  // resolved; empty: only the device's volume is formatted
};

// Reads the file (a missing file gives the defaults when allowMissing). testMode allows the
// test-only keys; requireRootOwned refuses a file that root does not own or others may
// change. Empty text, or the error.
std::string LoadServicedConfig(const std::string& path, bool allowMissing, bool testMode,
                               bool requireRootOwned, ServicedConfig& out);

}  // namespace TrovServiced
