// Reading the settings of quillora-serviced (see ServicedConfig.h).
#include "tools/serviced/ServicedConfig.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "util/config/IniFile.h"

namespace TrovServiced {

namespace {

constexpr const char* kSection = "serviced";

std::string Get(const std::string& key, const std::string& file) {
    return TrovUtil::CIniFile::GetProfileString(kSection, key, "", file, 4096);
}

// A folder setting: absolute, existing, resolved.
std::string ResolveFolder(const std::string& key, const std::string& value, std::string& out);

// A folder pattern: "*" components match any one name ("/home/*/.local/share/quillora", the
// users' Quillora home folders). The part before the first "*" must be an existing folder and
// is resolved; the rest is kept as written and may hold no "." or ".." and no partial "*".
std::string ResolvePattern(const std::string& key, const std::string& value, std::string& out) {
    const size_t star = value.find("/*");
    if (star == std::string::npos)
        return key + ": \"*\" must stand for a whole name: " + value;
    std::string fixed;
    std::string err = ResolveFolder(key, star == 0 ? "/" : value.substr(0, star), fixed);
    if (!err.empty())
        return err;
    const std::string rest = value.substr(star);  // "/*/..."
    size_t start = 1;
    while (start <= rest.size()) {
        const size_t slash = rest.find('/', start);
        const std::string name =
            rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (name.empty() || name == "." || name == ".." ||
            (name != "*" && name.find('*') != std::string::npos))
            return key + ": not a folder pattern: " + value;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    out = (fixed == "/" ? std::string() : fixed) + rest;
    return {};
}

std::string ResolveFolder(const std::string& key, const std::string& value, std::string& out) {
    if (value.empty() || value[0] != '/')
        return key + ": not an absolute path: " + value;
    if (value.find('*') != std::string::npos)
        return ResolvePattern(key, value, out);
    char* r = realpath(value.c_str(), nullptr);
    if (r == nullptr)
        return key + ": folder does not exist: " + value;
    out = r;
    free(r);
    struct stat st;
    if (stat(out.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return key + ": not a folder: " + value;
    return {};
}

gid_t DefaultGroup() {
    const char* sudoGid = std::getenv("SUDO_GID");
    if (sudoGid != nullptr && *sudoGid != '\0') {
        char* end = nullptr;
        const unsigned long g = std::strtoul(sudoGid, &end, 10);
        if (*end == '\0')
            return static_cast<gid_t>(g);
    }
    return getgid();
}

}  // namespace

std::string LoadServicedConfig(const std::string& path, bool allowMissing, bool testMode,
                               bool requireRootOwned, ServicedConfig& out) {
    out = ServicedConfig();
    out.group = DefaultGroup();
    struct stat st;
    if (path.empty() || lstat(path.c_str(), &st) != 0) {
        if (allowMissing)
            return {};
        return "configuration file missing: " + path;
    }
    if (!S_ISREG(st.st_mode))
        return "configuration is not a regular file: " + path;
    if (requireRootOwned && (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0))
        return "configuration must belong to root and be writable by root only: " + path;

    const std::string groupName = Get("group", path);
    if (!groupName.empty()) {
        if (const struct group* g = getgrnam(groupName.c_str())) {
            out.group = g->gr_gid;
        } else {
            char* end = nullptr;
            const unsigned long n = std::strtoul(groupName.c_str(), &end, 10);
            if (*end != '\0')
                return "group: unknown group " + groupName;
            out.group = static_cast<gid_t>(n);
        }
    }
    std::string err;
    if (const std::string v = Get("mount_root", path); !v.empty()) {
        err = ResolveFolder("mount_root", v, out.mountRoot);
        if (!err.empty())
            return err;
    }
    const std::string folders = Get("program_folders", path);
    size_t start = 0;
    while (start <= folders.size() && !folders.empty()) {
        const size_t colon = folders.find(':', start);
        const std::string one =
            folders.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!one.empty()) {
            std::string resolved;
            err = ResolveFolder("program_folders", one, resolved);
            if (!err.empty())
                return err;
            out.programFolders.push_back(resolved);
        }
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    out.installer = Get("installer", path);
    if (const std::string v = Get("ip", path); !v.empty()) {
        if (v[0] != '/')
            return "ip: not an absolute path: " + v;
        out.ipTool = v;
    }
    const std::string sysfs = Get("sysfs_root", path);
    const std::string fsType = Get("test_fs_type", path);
    const std::string image = Get("test_format_image", path);
    if ((!sysfs.empty() || !fsType.empty() || !image.empty()) && !testMode)
        return "sysfs_root, test_fs_type and test_format_image are test settings (only with "
               "--channel-prefix)";
    if (!sysfs.empty())
        out.sysfsRoot = sysfs;
    out.testFsType = fsType;
    if (!image.empty()) {
        char* r = image[0] == '/' ? realpath(image.c_str(), nullptr) : nullptr;
        if (r == nullptr)
            return "test_format_image: not an existing absolute path: " + image;
        out.testFormatImage = r;
        free(r);
        if (stat(out.testFormatImage.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return "test_format_image: not a regular file: " + image;
    }
    return {};
}

}  // namespace TrovServiced
