// The device's disk for the records DiskMount, DiskUnmount and DiskRelease. A disk must be a
// block device of a USB device with the device's ids; a mount path must be an existing
// folder strictly below the configured mount root (resolved, opened without following links
// and mounted through that open folder, so nothing swapped in afterwards is used). The disk
// is mounted nosuid, nodev, noexec, owned by the mount folder's owner (the user who made it).
// Unmount: only a mount point below the mount root. Release: every mount of the disk.
#pragma once

#include <string>

#include "tools/serviced/RecordExecutor.h"
#include "tools/serviced/ServicedConfig.h"

namespace TrovServiced {

class CDiskExecutor : public CRecordExecutor {
public:
    CDiskExecutor(bool dryRun, const ServicedConfig& config);
    ExecOutcome Carry(const TrovApp::ServiceRecord& record) override;

private:
    ExecOutcome Mount(const std::string& disk, const std::string& path);
    ExecOutcome Unmount(const std::string& path);
    ExecOutcome Release(const std::string& disk);

    const ServicedConfig& m_config;
};

}  // namespace TrovServiced
