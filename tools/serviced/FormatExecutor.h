// The record DiskFormat: the device's volume formatted as FAT (vfat, label "QUILLORA")
// through the system's disk service (udisks2), and the skeleton the application prepared in
// its work folder (system folder, box files, receive folder) written onto the new file
// system as the user. Checks: the disk must be the device's volume (a block device of a USB
// device with the device's ids); the work folder must be its own resolved path, a folder of
// this user. The folder is opened without following links and kept open; the skeleton is
// read into memory first (regular files and folders only, every open relative to its folder
// without following links, sizes and counts limited), so nothing changed later is used and a
// bad skeleton refuses the record before the disk is touched.
//
// The format runs on a thread of its own (the record is done once it has started): every
// mount of the volume is unmounted through the service, Block.Format makes the file system,
// then the skeleton is written: with mtools on the device node when this user may write it,
// else on the volume mounted through the service, with the hidden attribute set through the
// FAT attribute ioctl; then the file system is checked: fsck.fat -n on the device node when
// this user may read it, else the service's Filesystem.Check. Progress goes into the file
// "status" of the work folder, replaced atomically at each step: every state so far, one a
// line ("unmounting", "formatting", "writing", "checking"), and finally "done", "in-use" (a
// mount could not be removed because it is busy) or "failed <reason>". A record accepted as
// far as its work folder always has a status file when the daemon resets the event; dry-run
// writes "failed dry-run". One format at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/serviced/DiskExecutor.h"
#include "tools/serviced/RecordExecutor.h"
#include "tools/serviced/ServicedConfig.h"

namespace TrovServiced {

// One entry of the skeleton, as read before anything is changed.
struct SkeletonEntry {
    std::string path;  // relative, "/" between names; parents come before their entries
    bool folder = false;
    bool hidden = false;
    std::string content;  // a file's bytes
};

class CFormatExecutor : public CRecordExecutor {
public:
    static constexpr const char* kVolumeLabel = "QUILLORA DISK";
    static constexpr const char* kStatusFile = "status";
    static constexpr size_t kMaxEntries = 64;
    static constexpr int kMaxDepth = 4;
    static constexpr size_t kMaxFileBytes = 8 * 1024 * 1024;
    static constexpr size_t kMaxTotalBytes = 16 * 1024 * 1024;

    CFormatExecutor(bool dryRun, const ServicedConfig& config, CDiskExecutor& disks);
    ~CFormatExecutor() override;  // waits for a format under way: it cannot stop half-way
    ExecOutcome Carry(const TrovApp::ServiceRecord& record) override;
    // Waits until no format runs.
    void WaitIdle();

    // The label as a FAT volume label holds it: upper case, at most 11 characters, cut after
    // the last whole word that fits (a single long word is cut at 11).
    static std::string FatLabel(const std::string& label);
    // Reads the skeleton below the open folder (the status file and names starting with "."
    // are not part of it; a folder's ".hidden" list marks its entries hidden, and the
    // top-level "_RECVBOX" and system folder are always hidden). Empty text or why not.
    static std::string ReadSkeleton(int dirFd, std::vector<SkeletonEntry>& out);

private:
    struct Plan;
    void Run(std::shared_ptr<Plan> plan);

    bool WriteMounted(Plan& plan, CUDisksClient& disks, const std::string& object,
                      std::string& why);

    const ServicedConfig& m_config;
    CDiskExecutor& m_disks;
    std::mutex m_lock;
    std::thread m_thread;
    bool m_bRunning = false;
};

}  // namespace TrovServiced
