// The device's disk for the records DiskMount, DiskUnmount and DiskRelease, through the
// system's disk service (udisks2): the disk must be a block device of a USB device with the
// device's ids (sysfs); anything else is refused before the service is asked.
// - DiskMount: Filesystem.Mount of the device's volume (nosuid, nodev, noexec). The service
//   picks the mount point (under /media/<user>); it is the shared drive and goes back to the
//   sender in the reply. The record's mount path is not used: no folder of the user's is
//   mounted over. A volume that is mounted already answers with its mount point.
// - DiskUnmount: the record's path must be a mount point of the device's disk; that file
//   system is unmounted through the service.
// - DiskRelease: every mounted file system of the device's disk and its partitions is
//   unmounted through the service.
// Powering the device off at the end of the program is not a record: the main window has
// udisks2 do it (udisksctl power-off, Drive.PowerOff).
// The service's refusals (polkit) come back as NotAuthorized, a missing service as
// ServiceMissing.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/serviced/RecordExecutor.h"
#include "tools/serviced/ServicedConfig.h"
#include "tools/serviced/UDisksClient.h"

namespace TrovServiced {

class CDiskExecutor : public CRecordExecutor {
public:
    CDiskExecutor(bool dryRun, const ServicedConfig& config);
    ExecOutcome Carry(const TrovApp::ServiceRecord& record) override;

    // The disk service's client, connected on first use (nullptr and the outcome when the
    // bus cannot be reached). Shared with the format.
    CUDisksClient* Disks(ExecOutcome& failure);
    // An outcome for an answer of the service that is not Ok.
    static ExecOutcome FromAnswer(const UDisksAnswer& answer, const std::string& what);

private:
    ExecOutcome Mount(const std::string& disk);
    ExecOutcome Unmount(const std::string& path);
    ExecOutcome Release(const std::string& disk);

    const ServicedConfig& m_config;
    std::mutex m_lock;
    std::unique_ptr<CUDisksClient> m_client;
};

// The block devices of the device's disk: the disk and its partitions ("/dev/sdb",
// "/dev/sdb1"), found under the sysfs root; the disk named must be the device's.
std::string DeviceBlocks(const std::string& disk, const std::string& sysRoot, bool nodesMustExist,
                         std::vector<std::string>& blocks);

}  // namespace TrovServiced
