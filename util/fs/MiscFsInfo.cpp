// CMisc file-system tests and information on Linux.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <vector>

#include "util/fs/DirList.h"
#include "util/fs/FsPath.h"
#include "util/fs/MountInfo.h"
#include "util/fs/WinError.h"
#include "util/log/Logger.h"
#include "util/misc/Misc.h"

namespace TrovUtil {

namespace {

// The first listing match of a path ("a directory listing of the path"): the entry
// itself, or with "*" or "?" in the last component the first matching entry of its folder.
bool FindFirst(const std::string& path, WIN32_FIND_DATAW& entry) {
    // A path that AcceptPath refuses is reported as no match, so IsFileExist, IsDir and
    // GetFileInfo all return 0 for it.
    if (!Fs::AcceptPath(path)) return false;
    // Stripping one trailing slash makes "dir/" split into its parent and "dir", so a folder given
    // with a slash is looked up under its own name.
    const std::string p = Fs::StripOneTrailingSlash(path);
    std::string folder, name;
    Fs::SplitParent(p, folder, name);
    // Without a wildcard, the entry's own data comes from FindDataOf, and any code other than
    // ERROR_SUCCESS counts as not found.
    if (!Fs::HasWildcard(name)) return Fs::FindDataOf(p, entry) == ERROR_SUCCESS;

    Fs::FolderListing listing;
    // The folder is listed only in the wildcard case; a folder that cannot be opened gives false.
    if (listing.Open(AT_FDCWD, folder, true) != ERROR_SUCCESS) return false;
    std::vector<std::string> names;
    listing.ReadNames(names, true, folder);
    // "x.*" also matches "x", the wildcard rule peers expect ("*.*" matches every name).
    const bool dotStar = name.size() >= 2 && name.compare(name.size() - 2, 2, ".*") == 0;
    // For example, the pattern "report.*" gives bare "report", so an entry named exactly "report"
    // matches through the second test, and "report.txt" matches through the first.
    const std::string bare = dotStar ? name.substr(0, name.size() - 2) : std::string();
    // Names are tried in the order ReadNames returned them; the first name that both matches and
    // can be filled wins, so a matching entry that Fill rejects is skipped.
    for (const std::string& n : names) {
        if (Fs::WildcardMatch(name, n) || (dotStar && Fs::WildcardMatch(bare, n))) {
            if (listing.Fill(n, entry)) return true;
        }
    }
    return false;
}

// HOME wins when it is set and non-empty; otherwise the password entry of the real user id is
// used. An empty result means no home folder is known, which GetDesktopPath checks.
std::string HomeFolder() {
    const char* home = getenv("HOME");
    if (home && *home) return home;
    const passwd* pw = getpwuid(getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

// XDG_DESKTOP_DIR from a user-dirs.dirs text: "$HOME/..." or an absolute path, quoted.
bool DesktopFromUserDirs(const std::string& file, const std::string& home, std::string& out) {
    // A file that cannot be opened behaves like an empty one: the loop never runs and the result
    // is false.
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // Leading blanks are skipped, so an indented line still matches; 16 is the length of
        // "XDG_DESKTOP_DIR=".
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, 16, "XDG_DESKTOP_DIR=") != 0) {
            continue;
        }
        std::string value = line.substr(start + 16);
        // Trailing blanks and a CR from CRLF files are trimmed before the quote test, so a quoted
        // value followed by "\r" still loses its quotes.
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' ||
                                  value.back() == '\r')) {
            value.pop_back();
        }
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        if (value == "$HOME") {
            value = home;  // the desktop is switched off: the home folder stands in
        } else if (value.rfind("$HOME/", 0) == 0) {
            // substr(5) keeps the slash: "$HOME/Desktop" with home "/home/u" gives
            // "/home/u/Desktop".
            value = home + value.substr(5);
        }
        // Only the first XDG_DESKTOP_DIR line is used: if it yields no absolute path the search
        // ends with false, without reading further lines, and the caller falls back.
        if (value.empty() || value[0] != '/') return false;
        out = value;
        return true;
    }
    return false;
}

}  // namespace

int CMisc::IsFileExist(const std::string& path) {
    WIN32_FIND_DATAW entry;
    // Existence uses the same lookup as GetFileInfo, so a wildcard path exists when any entry of
    // its folder matches.
    return FindFirst(path, entry) ? 1 : 0;
}

int CMisc::IsDir(const std::string& path) {
    WIN32_FIND_DATAW entry;
    // For a wildcard path only the first matching entry's attributes decide, so a pattern whose
    // first listed match is a file gives 0 even if a folder also matches.
    return FindFirst(path, entry) && (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}

int CMisc::IsAbsolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return 1;  // POSIX absolute path
    // A drive part: a letter and a colon; then a separator or the end.
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
        // Worked example: "C:", "c:\x" and "C:/x" give 1, while "C:x" gives 0.
        return path.size() == 2 || path[2] == '\\' || path[2] == '/' ? 1 : 0;
    }
    return 0;
}

int CMisc::IsEmptyDirectory(const std::string& folder) {
    if (!Fs::AcceptPath(folder)) return 0;
    Fs::FolderListing listing;
    // A missing or unreadable folder reports 0, just like a folder with entries, so 0 alone does
    // not prove the folder has contents.
    if (listing.Open(AT_FDCWD, Fs::StripOneTrailingSlash(folder), true) != ERROR_SUCCESS) {
        return 0;
    }
    return listing.HasEntries() ? 0 : 1;
}

int CMisc::GetFileInfo(const std::string& path, WIN32_FIND_DATAW& entry) {
    return FindFirst(path, entry) ? 1 : 0;
}

int CMisc::GetDiskFreeSpaceW(const std::string& path, uint64_t& freeForCaller, uint64_t& total,
                             uint64_t& totalFree) {
    struct statvfs sv {};
    // An empty path is refused before statvfs; on failure the outputs are left untouched.
    if (path.empty() || statvfs(path.c_str(), &sv) != 0) {
        TROV_LOG_ERROR("free space of \"%s\" unknown (%s)", Fs::Printable(path).c_str(),
                       Fs::ErrnoText(errno).c_str());
        return 0;
    }
    // Block counts are in f_frsize units, with f_bsize used when f_frsize is 0. For example,
    // f_frsize 4096 and f_bavail 1000 give 4096000 bytes.
    const uint64_t unit = sv.f_frsize ? sv.f_frsize : sv.f_bsize;
    // f_bavail counts only blocks an unprivileged caller may use, so freeForCaller can be below
    // totalFree. Casting before multiplying keeps each product in 64 bits.
    freeForCaller = static_cast<uint64_t>(sv.f_bavail) * unit;
    total = static_cast<uint64_t>(sv.f_blocks) * unit;
    totalFree = static_cast<uint64_t>(sv.f_bfree) * unit;
    return 1;
}

int CMisc::GetFileSystemName(const std::string& root, std::string& name) {
    // name is cleared first, so every failure returns 0 with an empty name.
    name.clear();
    struct statfs sf {};
    if (root.empty() || statfs(root.c_str(), &sf) != 0) {
        TROV_LOG_ERROR("file system of \"%s\" unknown (%s)", Fs::Printable(root).c_str(),
                       Fs::ErrnoText(errno).c_str());
        return 0;
    }
    std::string fsType;
    std::vector<Fs::MountEntry> mounts;
    // If mountinfo cannot be read, fsType stays empty and the name rests on the statfs magic
    // alone.
    if (Fs::ReadMountInfo(mounts)) {
        struct statx sx {};
        int mountId = -1;
        unsigned major = 0, minor = 0;
        // If statx fails, mountId stays -1 and the device stays 0:0, so FindMountFor skips its id
        // lookup and falls back to path-prefix matching.
        if (statx(AT_FDCWD, root.c_str(), 0, STATX_BASIC_STATS | STATX_MNT_ID, &sx) == 0) {
            if (sx.stx_mask & STATX_MNT_ID) mountId = static_cast<int>(sx.stx_mnt_id);
            major = sx.stx_dev_major;
            minor = sx.stx_dev_minor;
        }
        char real[PATH_MAX];
        // realpath resolves symbolic links so the prefix tests compare against real mount points;
        // if it fails, the path as given is used.
        const std::string realPath = realpath(root.c_str(), real) ? real : root;
        if (const Fs::MountEntry* m = Fs::FindMountFor(mounts, mountId, major, minor, realPath)) {
            fsType = m->fsType;
        }
    }
    // For example, magic 0x4d44 with 70000 blocks gives "FAT32" whatever fsType holds, and an
    // unmatched type gives "" and a 0 return.
    name = Fs::FileSystemDisplayName(static_cast<uint32_t>(sf.f_type), sf.f_blocks, fsType);
    if (name.empty()) {
        TROV_LOG_ERROR("file system of \"%s\" has no known name", Fs::Printable(root).c_str());
        return 0;
    }
    return 1;
}

// Roots are appended to whatever the vector already holds.
int CMisc::GetLogicalDrives(std::vector<std::string>& roots) {
    std::vector<Fs::MountEntry> mounts;
    if (!Fs::ReadMountInfo(mounts)) {
        TROV_LOG_ERROR("mount table unreadable");
        return 0;
    }
    std::set<std::string> seen;
    for (const auto& m : mounts) {
        if (!Fs::IsDriveMount(m)) continue;
        std::string r = m.mountPoint;
        // Each root ends in one slash: "/media/usb" becomes "/media/usb/", and "/" stays "/".
        if (r.empty() || r.back() != '/') r += '/';
        // A mount point mounted more than once is listed once, and roots keep mountinfo order.
        if (seen.insert(r).second) roots.push_back(r);
    }
    return 1;
}

int CMisc::GetDesktopPath(std::string& path) {
    const std::string home = HomeFolder();
    const char* config = getenv("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME counts only when it is absolute; otherwise "$HOME/.config" is used, or
    // nothing when there is no home folder.
    const std::string configDir =
        config && config[0] == '/' ? std::string(config) : home.empty() ? "" : home + "/.config";
    std::string found;
    // The user-dirs.dirs answer is taken without checking that the folder exists.
    if (!configDir.empty() && DesktopFromUserDirs(configDir + "/user-dirs.dirs", home, found)) {
        path = found;
        return 1;
    }
    if (home.empty()) {
        TROV_LOG_ERROR("desktop folder unknown: no home folder");
        return 0;
    }
    // This is the fallback: home "/home/u" gives "/home/u/Desktop".
    path = home + "/Desktop";
    return 1;
}

std::string CMisc::GetExeParentPath() {
    // readlink writes no terminating NUL, so n is the length of the path.
    std::string buf(PATH_MAX, '\0');
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    // A result that fills the whole buffer may be truncated, so it is rejected.
    if (n <= 0 || static_cast<size_t>(n) >= buf.size()) {
        TROV_LOG_ERROR("program path unknown (%s)", Fs::ErrnoText(errno).c_str());
        return "";
    }
    buf.resize(static_cast<size_t>(n));
    const size_t slash = buf.rfind('/');
    if (slash == std::string::npos) return "";
    // For example, "/usr/bin/app" gives "/usr/bin", and "/app" gives "/" because its slash is at
    // index 0.
    return slash == 0 ? "/" : buf.substr(0, slash);
}

}  // namespace TrovUtil
