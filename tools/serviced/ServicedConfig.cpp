// Reading the settings of quillora-serviced (see ServicedConfig.h).
#include "tools/serviced/ServicedConfig.h"

#include <sys/stat.h>

#include "util/config/IniFile.h"
#include "util/platform/UsbDevices.h"

namespace TrovServiced {

namespace {

constexpr const char* kSection = "serviced";

std::string Get(const std::string& key, const std::string& file) {
    // Each key defaults to an empty text, which the caller treats as not set.
    return TrovUtil::CIniFile::GetProfileString(kSection, key, "", file, 4096);
}

}  // namespace

std::string LoadServicedConfig(const std::string& path, bool allowMissing, bool testMode,
                               ServicedConfig& out) {
    // Starts from the defaults, so a missing file or an unset key keeps them. On an error return,
    // the fields read before the error stay set.
    out = ServicedConfig();
    struct stat st;
    // lstat does not follow a link, so a link at the path fails the regular-file test below.
    if (path.empty() || lstat(path.c_str(), &st) != 0) {
        if (allowMissing)
            return {};
        return "configuration file missing: " + path;
    }
    if (!S_ISREG(st.st_mode))
        return "configuration is not a regular file: " + path;
    out.installer = Get("installer", path);
    if (!out.installer.empty() && out.installer[0] != '/')
        return "installer: not an absolute path: " + out.installer;
    // pkexec and net_usb_id replace their defaults only when they are set and valid.
    if (const std::string v = Get("pkexec", path); !v.empty()) {
        if (v[0] != '/')
            return "pkexec: not an absolute path: " + v;
        out.pkexec = v;
    }
    if (const std::string v = Get("net_usb_id", path); !v.empty()) {
        TrovUtil::UsbId id;
        if (!TrovUtil::ParseUsbId(v, id))
            return "net_usb_id: not a USB id such as VID_0B95&PID_772B: " + v;
        out.netUsbId = v;
    }
    // Only exactly "1" turns dry-run on.
    out.dryRun = Get("dry_run", path) == "1";
    const std::string sysfs = Get("sysfs_root", path);
    const std::string nodes = Get("test_device_nodes", path);
    // Any value of a test key, even "0", is refused outside test mode.
    if ((!sysfs.empty() || !nodes.empty()) && !testMode)
        return "sysfs_root and test_device_nodes are test settings (only with --channel-prefix)";
    if (!sysfs.empty())
        out.sysfsRoot = sysfs;
    out.testDeviceNodes = nodes == "1";
    return {};
}

}  // namespace TrovServiced
