// Mounting, unmounting and releasing the device's disk (see DiskExecutor.h).
#include "tools/serviced/DiskExecutor.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tools/serviced/SafetyChecks.h"
#include "util/fs/MountInfo.h"

namespace TrovServiced {

CDiskExecutor::CDiskExecutor(bool dryRun, const ServicedConfig& config)
    : CRecordExecutor(dryRun), m_config(config) {}

ExecOutcome CDiskExecutor::Carry(const TrovApp::ServiceRecord& r) {
    using K = TrovApp::ServiceRecordKind;
    switch (r.kind) {
        case K::DiskMount:
            return Mount(r.disk, r.path);
        case K::DiskUnmount:
            return Unmount(r.path);
        case K::DiskRelease:
            return Release(r.disk);
        default:
            break;
    }
    return ExecOutcome::Refused("not a disk record");
}

ExecOutcome CDiskExecutor::Mount(const std::string& disk, const std::string& path) {
    if (m_config.mountRoot.empty())
        return ExecOutcome::Refused("no mount root is configured");
    std::string device;
    dev_t rdev = 0;
    std::string err = CheckDeviceDisk(disk, m_config.sysfsRoot, device, rdev);
    if (!err.empty())
        return ExecOutcome::Refused(err);
    std::string resolved;
    err = ResolveBelow(path, {m_config.mountRoot}, false, resolved);
    if (!err.empty())
        return ExecOutcome::Refused("mount path: " + err);
    int fd = -1;
    err = OpenResolved(resolved, true, fd);
    if (!err.empty())
        return ExecOutcome::Refused("mount path: " + err);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return ExecOutcome::Failed("cannot read the mount folder " + resolved);
    }
    const MountSpec spec = BuildMountSpec(st.st_uid, st.st_gid, m_config.testFsType);
    const std::string text = "mount " + device + " at " + resolved + " (" + spec.fsType +
                             (spec.data.empty() ? "" : " " + spec.data) + ", nosuid,nodev,noexec)";
    if (DryRun()) {
        close(fd);
        return ExecOutcome::WouldDo(text);
    }
    const std::string target = "/proc/self/fd/" + std::to_string(fd);
    const int rc = mount(device.c_str(), target.c_str(), spec.fsType.c_str(), spec.flags,
                         spec.data.empty() ? nullptr : spec.data.c_str());
    const int e = errno;
    close(fd);
    if (rc != 0)
        return ExecOutcome::Failed(text + ": " + std::strerror(e));
    return ExecOutcome::Done(text);
}

ExecOutcome CDiskExecutor::Unmount(const std::string& path) {
    if (m_config.mountRoot.empty())
        return ExecOutcome::Refused("no mount root is configured");
    std::string resolved;
    const std::string err = ResolveBelow(path, {m_config.mountRoot}, false, resolved);
    if (!err.empty())
        return ExecOutcome::Refused("mount path: " + err);
    std::vector<TrovUtil::Fs::MountEntry> mounts;
    if (!TrovUtil::Fs::ReadMountInfo(mounts))
        return ExecOutcome::Failed("cannot read mountinfo");
    bool mounted = false;
    for (const auto& m : mounts)
        mounted = mounted || m.mountPoint == resolved;
    if (!mounted)
        return ExecOutcome::Refused(resolved + " is not a mount point");
    const std::string text = "unmount " + resolved;
    if (DryRun())
        return ExecOutcome::WouldDo(text);
    if (umount2(resolved.c_str(), UMOUNT_NOFOLLOW) != 0)
        return ExecOutcome::Failed(text + ": " + std::strerror(errno));
    return ExecOutcome::Done(text);
}

ExecOutcome CDiskExecutor::Release(const std::string& disk) {
    std::string device;
    dev_t rdev = 0;
    const std::string err = CheckDeviceDisk(disk, m_config.sysfsRoot, device, rdev);
    if (!err.empty())
        return ExecOutcome::Refused(err);
    std::vector<TrovUtil::Fs::MountEntry> mounts;
    if (!TrovUtil::Fs::ReadMountInfo(mounts))
        return ExecOutcome::Failed("cannot read mountinfo");
    std::vector<std::string> points;  // innermost (latest) first
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it)
        if (it->major == major(rdev) && it->minor == minor(rdev))
            points.push_back(it->mountPoint);
    std::string text = "release " + device + " (" + std::to_string(points.size()) + " mounts";
    for (const std::string& p : points)
        text += " " + p;
    text += ")";
    if (DryRun())
        return ExecOutcome::WouldDo(text);
    for (const std::string& p : points)
        if (umount2(p.c_str(), UMOUNT_NOFOLLOW) != 0)
            return ExecOutcome::Failed(text + ": unmount " + p + ": " + std::strerror(errno));
    return ExecOutcome::Done(text);
}

}  // namespace TrovServiced
