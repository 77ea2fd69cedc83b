// Mounting, unmounting and releasing the device's disk through udisks2 (see DiskExecutor.h).
#include "tools/serviced/DiskExecutor.h"

#include <sys/stat.h>

#include <cstdlib>

#include "shared/Constants.h"
#include "tools/serviced/SafetyChecks.h"
#include "util/platform/UsbDevices.h"

namespace TrovServiced {

namespace {

using TrovApp::ServiceReason;

// Canonical path with links resolved; empty when the path cannot be resolved, for example when it
// does not exist.
std::string Resolved(const std::string& path) {
    char* r = realpath(path.c_str(), nullptr);
    if (r == nullptr)
        return {};
    std::string out = r;
    free(r);
    return out;
}

}  // namespace

// Checks first that disk is the device's disk, then collects the disk and volume nodes of each
// scanned USB disk with the device's id whose disk or volume is that device. Returns the check's
// error text, or empty with blocks filled.
std::string DeviceBlocks(const std::string& disk, const std::string& sysRoot,
                         bool nodesMustExist, std::vector<std::string>& blocks) {
    blocks.clear();
    std::string device;
    dev_t rdev = 0;
    const std::string err = CheckDeviceDisk(disk, sysRoot, device, rdev, nodesMustExist);
    if (!err.empty())
        return err;
    TrovUtil::UsbId id;
    TrovUtil::ParseUsbId(TrovGlobal::USB_DISK_ID, id);
    for (const TrovUtil::UsbDisk& d : TrovUtil::CUsbDeviceScanner(sysRoot).FindDisks(id)) {
        // With real device nodes both sides are resolved, so a scanned name that links to the
        // device still matches; with test nodes the names are compared as text.
        const bool same = nodesMustExist
                              ? Resolved(d.disk) == device || Resolved(d.volume) == device
                              : d.disk == device || d.volume == device;
        if (!same)
            continue;
        blocks.push_back(d.disk);
        // A volume that is the disk itself is listed only once.
        if (!d.volume.empty() && d.volume != d.disk)
            blocks.push_back(d.volume);
    }
    // When the scan matches nothing, the checked device alone is used, so blocks is never empty on
    // success.
    if (blocks.empty())
        blocks.push_back(device);
    return {};
}

CDiskExecutor::CDiskExecutor(bool dryRun, const ServicedConfig& config)
    : CRecordExecutor(dryRun), m_config(config) {}

// The client is made on first use under the lock, so this executor and the format thread share one
// connection. A failed connection leaves m_client empty and the next call tries again.
CUDisksClient* CDiskExecutor::Disks(ExecOutcome& failure) {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_client) {
        std::string error;
        m_client = CUDisksClient::Connect(m_config.busAddress, error);
        if (!m_client) {
            failure = ExecOutcome::Failed(error, ServiceReason::ServiceMissing);
            return nullptr;
        }
    }
    return m_client.get();
}

// Each kind of answer maps to Refused or Failed with its reason; Busy and Failed carry the default
// reason. The last return covers a kind outside the listed ones.
ExecOutcome CDiskExecutor::FromAnswer(const UDisksAnswer& a, const std::string& what) {
    switch (a.kind) {
        case UDisksAnswer::Kind::Ok:
            break;
        case UDisksAnswer::Kind::NotAuthorized:
            return ExecOutcome::Refused(what + ": the system's policy does not allow it (" +
                                            a.text + ")",
                                        ServiceReason::NotAuthorized);
        case UDisksAnswer::Kind::ServiceMissing:
            return ExecOutcome::Failed(what + ": the disk service (udisks2) does not answer (" +
                                           a.text + ")",
                                       ServiceReason::ServiceMissing);
        case UDisksAnswer::Kind::Busy:
            return ExecOutcome::Failed(what + ": the disk is in use (" + a.text + ")");
        case UDisksAnswer::Kind::NoSuchDevice:
            return ExecOutcome::Failed(what + ": " + a.text, ServiceReason::NotDeviceDisk);
        case UDisksAnswer::Kind::Failed:
            return ExecOutcome::Failed(what + ": " + a.text);
    }
    return ExecOutcome::Failed(what);
}

ExecOutcome CDiskExecutor::Carry(const TrovApp::ServiceRecord& r) {
    using K = TrovApp::ServiceRecordKind;
    switch (r.kind) {
        case K::DiskMount:
            // DiskMount and DiskRelease use the record's disk; DiskUnmount uses only its path.
            return Mount(r.disk);
        case K::DiskUnmount:
            return Unmount(r.path);
        case K::DiskRelease:
            return Release(r.disk);
        default:
            break;
    }
    return ExecOutcome::Refused("not a disk record");
}

ExecOutcome CDiskExecutor::Mount(const std::string& disk) {
    std::string device;
    dev_t rdev = 0;
    // The volume is checked against sysfs before the service is contacted, so another disk is
    // refused without any bus traffic.
    const std::string err = CheckDeviceVolume(disk, m_config.sysfsRoot, device, rdev,
                            !m_config.testDeviceNodes);
    if (!err.empty())
        return ExecOutcome::Refused(err, ServiceReason::NotDeviceDisk);
    const std::string text = "mount " + device + " (" + m_config.mountOptions + ")";
    // A dry run stops after the checks and only reports what it would do.
    if (DryRun())
        return ExecOutcome::WouldDo(text);
    ExecOutcome failure;
    CUDisksClient* disks = Disks(failure);
    if (disks == nullptr)
        return failure;
    std::string object, point;
    // The device node is first turned into the service's block object; Mount runs only if that
    // worked, and either failure goes through FromAnswer.
    UDisksAnswer a = disks->BlockObject(device, object);
    if (a.ok())
        a = disks->Mount(object, m_config.mountOptions, point);
    if (!a.ok())
        return FromAnswer(a, text);
    return ExecOutcome::Done(text + " at " + point, point);
}

ExecOutcome CDiskExecutor::Unmount(const std::string& path) {
    if (path.empty() || path[0] != '/')
        return ExecOutcome::Refused("mount path: not an absolute path: \"" + path + "\"");
    // Resolving the path lets a link or ".." still match the mount point; an unresolvable path
    // leaves point empty and matches no disk.
    const std::string point = Resolved(path);
    TrovUtil::UsbId id;
    TrovUtil::ParseUsbId(TrovGlobal::USB_DISK_ID, id);
    std::string device;
    // Every disk with the device's id is scanned; the last one whose mount point resolves to the
    // same folder gives the volume to unmount.
    for (const TrovUtil::UsbDisk& d : TrovUtil::CUsbDeviceScanner(m_config.sysfsRoot).FindDisks(id))
        if (!point.empty() && Resolved(d.mountPoint) == point)
            device = d.volume;
    if (device.empty())
        return ExecOutcome::Refused("\"" + path + "\" is not a mount point of the device's disk",
                                    ServiceReason::NotDeviceDisk);
    const std::string text = "unmount " + device + " from " + point;
    if (DryRun())
        return ExecOutcome::WouldDo(text);
    ExecOutcome failure;
    CUDisksClient* disks = Disks(failure);
    if (disks == nullptr)
        return failure;
    std::string object;
    UDisksAnswer a = disks->BlockObject(device, object);
    if (a.ok())
        a = disks->Unmount(object);
    if (!a.ok())
        return FromAnswer(a, text);
    return ExecOutcome::Done(text);
}

ExecOutcome CDiskExecutor::Release(const std::string& disk) {
    std::vector<std::string> blocks;
    const std::string err = DeviceBlocks(disk, m_config.sysfsRoot, !m_config.testDeviceNodes, blocks);
    if (!err.empty())
        return ExecOutcome::Refused(err, ServiceReason::NotDeviceDisk);
    std::string text = "release";
    for (const std::string& b : blocks)
        text += " " + b;
    if (DryRun())
        return ExecOutcome::WouldDo(text);
    ExecOutcome failure;
    CUDisksClient* disks = Disks(failure);
    if (disks == nullptr)
        return failure;
    // Each block is unmounted only when the service lists mount points for it, so unmounted blocks
    // are skipped. The first failure returns at once and leaves later blocks untouched. Example:
    // /dev/sdb not mounted, /dev/sdb1 mounted gives "(1 unmounted)".
    int unmounted = 0;
    for (const std::string& b : blocks) {
        std::string object;
        std::vector<std::string> points;
        UDisksAnswer a = disks->BlockObject(b, object);
        if (a.ok())
            a = disks->MountPoints(object, points);
        if (a.ok() && !points.empty()) {
            a = disks->Unmount(object);
            ++unmounted;
        }
        if (!a.ok())
            return FromAnswer(a, text);
    }
    return ExecOutcome::Done(text + " (" + std::to_string(unmounted) + " unmounted)");
}

}  // namespace TrovServiced
