// The record DiskFormat: the device's volume formatted as FAT32 and the skeleton the
// application prepared in its work folder (system folder, box files, receive folder) written
// onto the new file system. Checks, as for DiskMount: the disk must be the device's volume
// (a block device of a USB device with the device's ids); the work folder must be its own
// resolved path strictly below program_folders. The folder is opened without following links
// and kept open; the skeleton is read into memory first (regular files and folders only,
// every open relative to its folder without following links, sizes and counts limited), so
// nothing the sender changes later is used and a bad skeleton refuses the record before the
// disk is touched.
//
// The format itself runs on a thread of its own (the record is done once it has started):
// unmount every mount of the volume, mkfs.fat, the skeleton with mtools on the unmounted
// file system, fsck.fat -n. Tools run with argument vectors, found on PATH (sbin folders
// included). Progress goes into the file "status" of the work folder, replaced atomically at
// each step and owned by the folder's owner: every state so far, one a line ("unmounting",
// "formatting", "writing", "checking"), the last line being the current one, and finally
// "done", "in-use" (a mount could not be removed because it is busy) or "failed <reason>".
// A record accepted as far as its work folder always has a status file when the daemon
// resets the event; dry-run writes "failed dry-run". One format at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
    static constexpr unsigned kClusterBytes = 8192;
    static constexpr size_t kMaxEntries = 64;
    static constexpr int kMaxDepth = 4;
    static constexpr size_t kMaxFileBytes = 8 * 1024 * 1024;
    static constexpr size_t kMaxTotalBytes = 16 * 1024 * 1024;

    CFormatExecutor(bool dryRun, const ServicedConfig& config);
    ~CFormatExecutor() override;  // waits for a format under way: it cannot stop half-way
    ExecOutcome Carry(const TrovApp::ServiceRecord& record) override;
    // Waits until no format runs.
    void WaitIdle();

    // The label as a FAT volume label holds it: upper case, at most 11 characters, cut after
    // the last whole word that fits (a single long word is cut at 11).
    static std::string FatLabel(const std::string& label);
    // Sectors per cluster for a volume of that size: 8192-byte clusters, halved while the
    // volume would hold too few clusters for a valid FAT32 (65525), down to one sector.
    static unsigned SectorsPerCluster(uint64_t volumeBytes, unsigned sectorBytes);
    // Reads the skeleton below the open folder (the status file and names starting with "."
    // are not part of it; a folder's ".hidden" list marks its entries hidden, and the
    // top-level "_RECVBOX" and system folder are always hidden). Empty text or why not.
    static std::string ReadSkeleton(int dirFd, std::vector<SkeletonEntry>& out);

private:
    struct Plan;
    void Run(std::shared_ptr<Plan> plan);

    const ServicedConfig& m_config;
    std::mutex m_lock;
    std::thread m_thread;
    bool m_bRunning = false;
};

}  // namespace TrovServiced
