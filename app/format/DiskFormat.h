// TrovApp::CDiskFormat: the "Format Device Disk" command below the windows, on a thread of
// its own. In order:
//   1. the session's formatting flag is set for the whole run (USB changes are ignored);
//      unless exactly one device disk is attached (found as start-up finds it), the command
//      ends without a word;
//   2. two confirmations, 10801 then 10800 (caption 10057, Yes/No, safe default No);
//   3. when a file job touches this PC's drive, 10039 (caption 10040): No ends the command,
//      Yes cancels those jobs and waits (within the jobs' stop limit) until they ended;
//   4. Preparing: on the device (USB mode) the box-order store is closed; the work folder
//      with the skeleton is made below the home folder (FormatSkeleton.h);
//   5. the record DiskFormat (disk, work folder) goes to the companion daemon, which
//      releases, formats, writes and checks the disk; its status file is followed (inotify
//      on the folder) and each state reported as a stage; the daemon must end within the
//      time limit;
//   6. after "done", in USB mode, the disk is mounted again on the shared drive's folder (as
//      start-up does it: DiskMount; replaceable for tests), and the box and box-order stores
//      are reopened there on the session's worker; the observers hear OnBoxesChanged. After a
//      failure the stores are reopened as well (the disk is mounted again first when the
//      daemon had released it);
//   7. the end: 10233 (formatted), 10882 (formatted, but the disk could not be mounted
//      again), 10234 (failed) or 10235 (in use), caption 10057, information icon; the flag
//      is cleared and the work folder removed.
// Cancel takes effect only until the record is sent: the format itself cannot be stopped
// half-way. Stop (shutdown) ends the waits at once; a format under way in the daemon goes on.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/format/FormatStages.h"
#include "util/sync/StopSignal.h"

namespace TrovApp {

class CSession;
class IServiceSender;

struct DiskFormatOptions {
    // The USB check's sysfs root ("" the real /sys) and, when set, its mountinfo text.
    std::string usbSysRoot;
    std::string usbMountInfo;
    // Where the DiskFormat and DiskMount records go; null: the session's channel.
    IServiceSender* sender = nullptr;
    // Mounts the formatted disk on the shared drive's folder (no trailing "/"); true when it
    // is mounted there. Null: DiskMount through the sender, then a look at the mount table.
    std::function<bool(const std::string& disk, const std::string& folder)> remount;
    // Where the work folder is made; "" the session's home folder.
    std::string workParent;
    // How long the daemon may take; negative: the timing object's diskFormatLimitMs.
    int64_t limitMs = -1;
};

class CDiskFormat {
public:
    explicit CDiskFormat(CSession& session, DiskFormatOptions options = {});
    ~CDiskFormat();  // Stop, then waits for the thread
    CDiskFormat(const CDiskFormat&) = delete;
    CDiskFormat& operator=(const CDiskFormat&) = delete;

    // Runs the command on its thread: stage for each stage as it begins, then end once (both
    // on that thread). Once only.
    void Start(FormatStageFn stage, FormatEndFn end);
    // Runs it on the calling thread (a worker, tests) and gives the outcome.
    FormatOutcome Run(const FormatStageFn& stage);
    // Waits for the thread started by Start.
    void Wait();

    // Before the record is sent: the command ends without formatting (true). Afterwards the
    // format runs to its end (false).
    bool Cancel();
    // Ends every wait at once (the session shuts down).
    void Stop();

private:
    FormatOutcome RunSteps(const FormatStageFn& stage);
    std::vector<std::string> FindDisks() const;
    bool Confirm(uint32_t captionId, uint32_t textId);
    bool StopLocalJobs();
    // Runs work on the session's worker (the stores' thread) and waits for it.
    bool OnSessionWorker(const std::string& name, std::function<void()> work);
    bool CloseBoxOrder();
    bool ReopenStores(const std::string& drive);
    bool Remount(const std::string& disk, const std::string& drive);
    // Follows the status file until its last state ends the format; the result and detail,
    // whether the daemon released the disk, and whether it reported its end.
    FormatResult Follow(const std::string& folder, const FormatStageFn& stage, bool& released,
                        bool& daemonEnded, std::string& detail);
    IServiceSender& Sender();

    CSession& m_session;
    DiskFormatOptions m_options;
    TrovUtil::CStopSignal m_stop;
    int m_wakeFd = -1;  // eventfd: Stop wakes the status wait
    std::mutex m_lock;  // the flags below; m_jobsChanged waits on it
    std::condition_variable m_jobsChanged;
    bool m_bCancelled = false;
    bool m_bStopped = false;
    bool m_bSent = false;
    std::thread m_thread;
};

}  // namespace TrovApp
