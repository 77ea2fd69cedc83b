// The "Format Device Disk" command below the windows (see DiskFormat.h).
#include "app/format/DiskFormat.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>

#include "app/fileops/FileOpeMgr.h"
#include "app/format/FormatSkeleton.h"
#include "app/service/ServiceRefusal.h"
#include "app/session/AskUser.h"
#include "app/session/Session.h"
#include "core/access/AccessPolicy.h"
#include "core/protocol/SharedRecords.h"
#include "core/store/BoxManager.h"
#include "core/store/BoxOrderManager.h"
#include "shared/Constants.h"
#include "util/config/Timing.h"
#include "util/fs/MountInfo.h"
#include "util/log/Logger.h"
#include "util/misc/Misc.h"
#include "util/platform/UsbDevices.h"
#include "util/text/TextCatalogue.h"

namespace TrovApp {

namespace {

// The file the daemon writes its states into, inside the work folder that Follow watches.
constexpr const char* kStatusFile = "status";
// Appending stops once this is reached, so the text may exceed it by at most one 4096-byte read.
constexpr size_t kMaxStatusBytes = 64 * 1024;
// How long OnSessionWorker waits for work posted to the session's worker.
constexpr auto kStoreWorkLimit = std::chrono::seconds(60);

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The status file's text; false when there is none (yet).
bool ReadStatus(const std::string& folder, std::string& text) {
    // O_NOFOLLOW: a symbolic link named "status" is not opened, so it reads as no status.
    const int fd = open((folder + "/" + kStatusFile).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    text.clear();
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 && text.size() < kMaxStatusBytes)
        text.append(buf, static_cast<size_t>(n));
    close(fd);
    // True even when the file is empty; ParseFormatStatus then sees no states.
    return true;
}

// Keeps the ids of the file jobs that end and wakes the waiter.
class JobEndWaker : public ISessionObserver {
public:
    // Holds references to StopLocalJobs' lock, condition and vector, so it must be removed from
    // the session before they go out of scope.
    JobEndWaker(std::mutex& lock, std::condition_variable& cv, std::vector<uint64_t>& ended)
        : m_lock(lock), m_cv(cv), m_ended(ended) {}
    void OnJobEnded(const JobEnd& end) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_ended.push_back(end.jobId);
        m_cv.notify_all();
    }

private:
    std::mutex& m_lock;
    std::condition_variable& m_cv;
    std::vector<uint64_t>& m_ended;
};

}  // namespace

CDiskFormat::CDiskFormat(CSession& session, DiskFormatOptions options)
    : m_session(session), m_options(std::move(options)) {
    // Written by Stop to wake Follow's poll. When eventfd fails, the fd stays negative; Stop and
    // the destructor skip it, and poll ignores a negative fd.
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

CDiskFormat::~CDiskFormat() {
    // Stop comes first so that the thread ends soon, and it is joined before the members it uses
    // are destroyed.
    Stop();
    Wait();
    if (m_wakeFd >= 0)
        close(m_wakeFd);
}

void CDiskFormat::Start(FormatStageFn stage, FormatEndFn end) {
    // Run and the end callback both run on this thread. A second Start while the first thread is
    // still joinable would assign over a joinable std::thread, which terminates.
    m_thread = std::thread([this, stage = std::move(stage), end = std::move(end)] {
        const FormatOutcome out = Run(stage);
        if (end)
            end(out);
    });
}

void CDiskFormat::Wait() {
    if (m_thread.joinable())
        m_thread.join();
}

bool CDiskFormat::Cancel() {
    std::lock_guard<std::mutex> g(m_lock);
    // Once the format record has gone to the daemon, a cancel is refused; only Stop still ends the
    // wait.
    if (m_bSent)
        return false;
    m_bCancelled = true;
    m_stop.Stop();  // a question waiting for its answer ends with No
    // Wakes StopLocalJobs while it waits for jobs to end.
    m_jobsChanged.notify_all();
    return true;
}

void CDiskFormat::Stop() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_bStopped = true;
        m_jobsChanged.notify_all();
    }
    // Unlike Cancel, Stop takes effect at any point. The eventfd write below wakes Follow's poll
    // at once, rather than after up to 60 seconds.
    m_stop.Stop();
    if (m_wakeFd >= 0) {
        const uint64_t one = 1;
        if (write(m_wakeFd, &one, sizeof one) < 0)
            TROV_LOG_ERROR("format: wake-up not signalled");
    }
}

FormatOutcome CDiskFormat::Run(const FormatStageFn& stage) {
    return m_session.Run([&] {
        m_session.SetDiskFormatRunning(true);
        // An empty stage callback becomes a no-op, so RunSteps and Follow call stage without
        // checking it.
        FormatOutcome out = RunSteps(stage ? stage : FormatStageFn([](FormatStage, uint32_t) {}));
        m_session.SetDiskFormatRunning(false);
        // Done and NotRun are logged as information, every other result as an error.
        if (out.result == FormatResult::Done || out.result == FormatResult::NotRun)
            TROV_LOG_INFO("format: %s %s", FormatResultName(out.result), out.detail.c_str());
        else
            TROV_LOG_ERROR("format: %s %s", FormatResultName(out.result), out.detail.c_str());
        return out;
    });
}

std::vector<std::string> CDiskFormat::FindDisks() const {
    // A non-empty usbSysRoot makes the scan read that folder and mount info; otherwise a null
    // scanner is passed.
    std::unique_ptr<TrovUtil::CUsbDeviceScanner> fake;
    if (!m_options.usbSysRoot.empty())
        fake = std::make_unique<TrovUtil::CUsbDeviceScanner>(m_options.usbSysRoot,
                                                             m_options.usbMountInfo);
    std::vector<std::string> volumes;
    TrovUtil::CMisc::CheckUsbDevice(TrovGlobal::USB_DISK_ID, volumes, fake.get());
    return volumes;
}

bool CDiskFormat::Confirm(uint32_t captionId, uint32_t textId) {
    Question q;
    q.id = QuestionId::Confirm;
    q.captionId = captionId;
    q.textId = textId;
    q.answers = {Answer::Yes, Answer::No};
    q.safeDefault = Answer::No;
    // Only Yes confirms, so a stopped wait (No) declines.
    return AskAndWait(m_session.Asker(), q, m_stop).answer == Answer::Yes;
}

bool CDiskFormat::StopLocalJobs() {
    CFileOpeMgr* jobs = m_session.FileOperations();
    // Nothing busy on this PC's drive: formatting goes on without a question.
    if (jobs == nullptr || !jobs->IsLocalDriveBusy())
        return true;
    if (!Confirm(kTextFormatJobsCaption, kTextFormatJobsRunning))
        return false;
    std::vector<uint64_t> ended;
    JobEndWaker waker(m_lock, m_jobsChanged, ended);
    // The observer is added before the cancel, so an end reported right after the cancel is not
    // missed.
    m_session.AddObserver(&waker);
    jobs->CancelLocalDriveJobs();
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(TrovUtil::Timings().fileJobsStopLimitMs);
    bool idle = false;
    for (;;) {
        if (!jobs->IsLocalDriveBusy()) {
            idle = true;
            break;
        }
        std::vector<uint64_t> ids;
        {
            std::unique_lock<std::mutex> g(m_lock);
            // Leaves the loop on the deadline, a Stop or a Cancel. StopLocalJobs still returns
            // true then: only a declined question returns false.
            if (!m_jobsChanged.wait_until(
                    g, deadline, [&] { return !ended.empty() || m_bStopped || m_bCancelled; }) ||
                m_bStopped || m_bCancelled)
                break;
            ids.swap(ended);
        }
        // A job reports its end just before the manager lets it go: wait for that too.
        for (uint64_t id : ids) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            // A negative remaining time is clamped to 0, so WaitForJob does not wait once the
            // deadline has passed.
            jobs->WaitForJob(id, std::max<int64_t>(left, 0));
        }
    }
    m_session.RemoveObserver(&waker);
    if (!idle)
        TROV_LOG_ERROR("format: the file jobs on this PC's drive have not all ended");
    return true;
}

bool CDiskFormat::OnSessionWorker(const std::string& name, std::function<void()> work) {
    // The promise is shared with the completion callback, so a callback that arrives after the
    // 60-second wait gave up still has a live promise.
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    // False when the worker does not take the work. The result is true only when the callback
    // reports the work as not cancelled.
    if (!m_session.Worker().Post(name, std::move(work),
                                 [done](bool cancelled) { done->set_value(!cancelled); }))
        return false;
    if (result.wait_for(kStoreWorkLimit) != std::future_status::ready) {
        TROV_LOG_ERROR("format: \"%s\" did not end on the session's worker", name.c_str());
        return false;
    }
    return result.get();
}

bool CDiskFormat::CloseBoxOrder() {
    return OnSessionWorker("format: close the box order",
                           [] { TrovCore::CBoxOrderManager::Instance().Finish(); });
}

bool CDiskFormat::ReopenStores(const std::string& drive) {
    // drive is used with a trailing separator here, as SYSTEM_FOLDER_NAME is appended directly.
    const std::string system = drive + TrovGlobal::SYSTEM_FOLDER_NAME;
    if (!IsFolder(system)) {
        TROV_LOG_ERROR("format: no system folder %s; the box stores stay closed", system.c_str());
        return false;
    }
    ISessionObserver* events = &m_session.Events();
    const std::string defaultBox = TrovUtil::LoadText(kTextFormatDefaultBox);
    // Everything is captured by value, because the work may still run after OnSessionWorker has
    // given up waiting.
    return OnSessionWorker("format: reopen the box stores", [system, drive, events, defaultBox] {
        auto& boxes = TrovCore::CBoxManager::Instance();
        if (!boxes.Initialize(system + "/Box.xml", drive))
            TROV_LOG_ERROR("format: box store not reopened in %s", system.c_str());
        std::vector<TrovCore::CBox> all;
        boxes.GetBoxes(TrovCore::CBoxManager::BOX_ALL, 0, all);
        // A box store that holds no box gets one default box, named from the text catalogue.
        if (all.empty() && !boxes.CreateBox(defaultBox, 1))
            TROV_LOG_ERROR("format: default box not created");
        if (auto names = boxes.OpenBoxNamesSnapshot())
            TrovCore::CAccessPolicy::Instance().SetOpenBoxes(names);
        if (!TrovCore::CBoxOrderManager::Instance().Initialize(system + "/BoxOrder.quillora"))
            TROV_LOG_ERROR("format: box order store not reopened in %s", system.c_str());
        // Told after the stores are back, whether or not each part reopened, so views reload the
        // boxes.
        events->OnBoxesChanged();
    });
}

IServiceSender& CDiskFormat::Sender() {
    // A sender given in the options replaces the session's service.
    return m_options.sender != nullptr ? *m_options.sender : m_session.Service();
}

bool CDiskFormat::Remount(const std::string& disk, const std::string& drive) {
    std::string folder = drive;
    // Trailing slashes go, but a lone "/" stays: "/mnt/d/" becomes "/mnt/d".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (m_options.remount)
        return m_options.remount(disk, folder);
    const ServiceSendResult sent =
        Sender().SendWithReply(ServiceRecord{ServiceRecordKind::DiskMount, {}, {}, disk, folder, {}});
    // The record did not reach the disk service.
    if (!sent.carried())
        return false;
    // The disk service picks the mount point: the drive is back only when it is the drive's
    // folder again (the same label); the mount table tells whether the disk is there.
    if (sent.reply.outcome == ServiceOutcome::Done && sent.reply.text != folder) {
        TROV_LOG_ERROR("format: the disk came back at %s, not at the drive %s",
                       sent.reply.text.c_str(), folder.c_str());
        return false;
    }
    // The mount table lists resolved paths, so the folder is resolved before the comparison; when
    // realpath fails, the folder is compared as it is.
    char* real = realpath(folder.c_str(), nullptr);
    const std::string resolved = real != nullptr ? real : folder;
    free(real);
    std::vector<TrovUtil::Fs::MountEntry> mounts;
    if (!TrovUtil::Fs::ReadMountInfo(mounts))
        return false;
    for (const auto& m : mounts)
        if (m.mountPoint == resolved)
            return true;
    return false;
}

FormatResult CDiskFormat::Follow(const std::string& folder, const FormatStageFn& stage,
                                 bool& released, bool& daemonEnded, std::string& detail) {
    const int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // Moved-to and close-write catch the status file whether the daemon renames it into place or
    // writes it directly.
    if (in < 0 || inotify_add_watch(in, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
        if (in >= 0)
            close(in);
        detail = "the status file cannot be watched";
        return FormatResult::Failed;
    }
    const int64_t limitMs =
        m_options.limitMs >= 0 ? m_options.limitMs : TrovUtil::Timings().diskFormatLimitMs;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    // The index of the first state not yet handled. The whole file is parsed again on each wake,
    // and only new states are acted on.
    size_t seen = 0;
    FormatResult result = FormatResult::Failed;
    for (bool ended = false; !ended;) {
        std::string text;
        if (!ReadStatus(folder, text)) {
            // No status file at all is taken to mean that the daemon refused the record.
            detail = "the daemon refused the record (no status; see its log)";
            break;
        }
        const std::vector<std::string> states = ParseFormatStatus(text);
        for (; seen < states.size() && !ended; ++seen) {
            const std::string& s = states[seen];
            if (s == "done" || s == "in-use" || s.rfind("failed", 0) == 0)
                daemonEnded = true;
            if (s == "unmounting") {
                stage(FormatStage::Unmounting, FormatStageTextId(FormatStage::Unmounting));
            } else if (s == "formatting" || s == "writing" || s == "checking") {
                // From these states on, the daemon has taken the disk away from the drive.
                released = true;
                const FormatStage st = s == "formatting" ? FormatStage::Formatting
                                       : s == "writing"  ? FormatStage::Writing
                                                         : FormatStage::Checking;
                stage(st, FormatStageTextId(st));
            } else if (s == "done") {
                result = FormatResult::Done;
                ended = true;
            } else if (s == "in-use") {
                result = FormatResult::InUse;
                detail = "the disk is in use";
                ended = true;
            } else if (s.rfind("failed", 0) == 0) {
                // The text after "failed" and one separator: "failed:no space" gives "no space",
                // and a bare "failed" gives "failed".
                detail = s.size() > 7 ? s.substr(7) : "failed";
                ended = true;
            } else {
                TROV_LOG_ERROR("format: unknown status \"%s\"", s.c_str());
            }
        }
        if (ended)
            break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        // A stop or the deadline leaves the result Failed; daemonEnded stays false, so RunSteps
        // leaves the disk alone.
        if (m_stop.IsStopped() || left <= 0) {
            detail = m_stop.IsStopped() ? "stopped while the daemon formats"
                                        : "the daemon did not end the format in time";
            break;
        }
        pollfd fds[2] = {{in, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        // Each wait is capped at 60 seconds, which also keeps the timeout within int. A wake by
        // inotify, the eventfd or the timeout leads to a fresh read of the status.
        const int n = poll(fds, 2, static_cast<int>(std::min<int64_t>(left, 60000)));
        if (n > 0 && (fds[0].revents & POLLIN) != 0) {
            char buf[4096];
            // The inotify fd is non-blocking, so this drains the queued events and stops when read
            // fails on an empty queue.
            while (read(in, buf, sizeof buf) > 0) {
            }
        }
    }
    close(in);
    return result;
}

FormatOutcome CDiskFormat::RunSteps(const FormatStageFn& stage) {
    FormatOutcome out;
    const std::vector<std::string> disks = FindDisks();
    // Zero or several device disks: the format does not run, as the disk to format would be
    // unclear.
    if (disks.size() != 1) {
        out.detail = std::to_string(disks.size()) + " device disks attached";
        return out;
    }
    const std::string disk = disks.front();
    if (!Confirm(kTextFormatCaption, kTextFormatConfirm1) ||
        !Confirm(kTextFormatCaption, kTextFormatConfirm2)) {
        out.detail = "not confirmed";
        return out;
    }
    if (!StopLocalJobs()) {
        out.detail = "the file jobs on this PC's drive go on";
        return out;
    }
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_bCancelled || m_bStopped) {
            out.detail = "cancelled";
            return out;
        }
    }
    stage(FormatStage::Preparing, FormatStageTextId(FormatStage::Preparing));
    // Software type 0 is the mode logged as USB. Only in it are the box stores closed and the disk
    // remounted.
    const bool usb = m_session.SoftwareType() == 0;
    const std::string drive = TrovCore::TROV_DRIVE.Get();
    const std::string parent =
        m_options.workParent.empty() ? m_session.Home() : m_options.workParent;
    TROV_LOG_INFO("format: %s (%s mode, drive %s)", disk.c_str(), usb ? "USB" : "Wi-Fi",
                  drive.c_str());

    // True only when the box order was finished on the session's worker in time.
    const bool storesClosed = usb && CloseBoxOrder();
    std::string work;
    std::string err = MakeFormatWorkFolder(parent, work);
    if (err.empty())
        err = BuildFormatSkeleton(work, TrovUtil::LoadText(kTextFormatDefaultBox));
    bool cancelled = false;
    {
        std::lock_guard<std::mutex> g(m_lock);
        cancelled = m_bCancelled || m_bStopped;
        // From here on, Cancel returns false, since the record is about to be sent.
        m_bSent = err.empty() && !cancelled;
    }
    FormatResult result = FormatResult::Failed;
    bool released = false;
    bool daemonEnded = false;  // the status file has its last state
    if (cancelled) {
        result = FormatResult::NotRun;
        out.detail = "cancelled";
    } else if (!err.empty()) {
        out.detail = "work folder: " + err;
    } else if (!Sender().Send(
                   ServiceRecord{ServiceRecordKind::DiskFormat, {}, {}, disk, work, {}})) {
        out.detail = "the daemon did not take the record";
    } else {
        result = Follow(work, stage, released, daemonEnded, out.detail);
    }

    // A daemon that has not ended (stopped, or out of time) still has the disk: leave it.
    bool reopened = !released || daemonEnded;
    // Remounts after a daemon that ended, either with success or with a failure after formatting
    // began. The Reopening stage is shown only on success.
    if (usb && daemonEnded && (result == FormatResult::Done || released)) {
        if (result == FormatResult::Done)
            stage(FormatStage::Reopening, FormatStageTextId(FormatStage::Reopening));
        reopened = Remount(disk, drive);
        if (!reopened)
            TROV_LOG_ERROR("format: %s not mounted again on %s", disk.c_str(), drive.c_str());
    }
    // Stores are reopened only when they were closed here and the drive is back.
    if (storesClosed && reopened)
        ReopenStores(drive);
    RemoveFormatWorkFolder(work);
    out.result = result;
    out.message = FormatResultMessage(result, reopened);
    // The system's policy said no, or there is no disk service: the user is told which.
    const uint32_t refused = out.detail.rfind("not authorized", 0) == 0    ? kTextDiskNotAuthorized
                             : out.detail.rfind("no disk service", 0) == 0 ? kTextDiskServiceMissing
                                                                           : 0;
    if (result == FormatResult::Failed && refused != 0)
        out.message = MakeUserMessage(out.message.captionId, refused, {}, out.detail);
    return out;
}

}  // namespace TrovApp
