// The daemon's life: lock, channel, records, signals (see ServiceDaemon.h).
#include "tools/serviced/ServiceDaemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/service/ServiceChannel.h"
#include "app/service/ServiceControl.h"
#include "tools/serviced/RecordDispatcher.h"
#include "util/ipc/NamedEvent.h"
#include "util/ipc/SharedMemory.h"
#include "util/ipc/ShmObject.h"
#include "util/log/Logger.h"

namespace TrovServiced {

namespace {

using TrovApp::CServiceChannel;

// How long creating the channel may wait for another process of the user that holds the
// block's init lock.
constexpr int64_t kChannelLimitMs = 5000;

// READY=1 to systemd when it started us with a notify socket.
void NotifySystemd() {
    // Does nothing unless the variable holds an absolute socket path or an abstract name starting
    // with '@'. Every failure in this function is silent.
    const char* path = std::getenv("NOTIFY_SOCKET");
    if (path == nullptr || (path[0] != '/' && path[0] != '@'))
        return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const size_t len = std::strlen(path);
    // The name must fit in sun_path. No terminating NUL is needed, because the address length
    // passed to sendto counts only the name.
    if (len >= sizeof addr.sun_path)
        return;
    std::memcpy(addr.sun_path, path, len);
    // An '@' marks the abstract namespace, whose names start with a NUL byte in place of the '@'.
    if (path[0] == '@')
        addr.sun_path[0] = '\0';
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    const char msg[] = "READY=1";
    // sizeof msg - 1 leaves out the string's terminating NUL.
    sendto(fd, msg, sizeof msg - 1, 0, reinterpret_cast<const sockaddr*>(&addr),
           static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len));
    close(fd);
}

// Tells the empty record seen on a shutdown wake-up apart from a real one.
bool IsZero(const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

}  // namespace

int CServiceDaemon::TakeLock() {
    const std::string path =
        m_options.lockPath.empty() ? TrovApp::UserServiceLockPath() : m_options.lockPath;
    // O_NOFOLLOW makes a link at the lock path fail. The mode applies only when the file is
    // created.
    m_lockFd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_lockFd < 0) {
        TROV_LOG_ERROR("cannot open the lock file %s: %s", path.c_str(), std::strerror(errno));
        return 1;
    }
    struct stat st;
    // A file that exists but belongs to another user, or is not a regular file, is refused.
    if (fstat(m_lockFd, &st) != 0 || st.st_uid != geteuid() || !S_ISREG(st.st_mode)) {
        TROV_LOG_ERROR("the lock file %s is not this user's", path.c_str());
        return 1;
    }
    // LOCK_NB makes a held lock fail at once instead of waiting. The lock lasts as long as
    // m_lockFd is open, which is until the end of Run.
    if (flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        TROV_LOG_ERROR("another quillora-serviced holds %s", path.c_str());
        return 1;
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    // A pid that cannot be written is only logged; the lock is still held.
    if (ftruncate(m_lockFd, 0) != 0 || write(m_lockFd, pid.data(), pid.size()) < 0)
        TROV_LOG_ERROR("cannot write the pid into %s", path.c_str());
    return 0;
}

int CServiceDaemon::Run() {
    // A channel prefix marks a test run: it renames the shared objects, allows running as root and
    // allows the test-only settings.
    const bool testMode = !m_options.channelPrefix.empty();
    if (testMode && !TrovUtil::CShmObject::SetNamePrefix(m_options.channelPrefix)) {
        TROV_LOG_ERROR("unusable channel prefix %s", m_options.channelPrefix.c_str());
        // Exit code 2 sets a bad prefix apart from the other start failures, which give 1.
        return 2;
    }
    if (geteuid() == 0 && !testMode) {
        TROV_LOG_ERROR("quillora-serviced runs as the desktop user, not as root: the system's "
                       "disk and network services carry out what the user may do");
        return 1;
    }
    // A missing configuration file is allowed and gives the defaults.
    std::string err = LoadServicedConfig(m_options.configPath, true, testMode, m_config);
    if (!err.empty()) {
        TROV_LOG_ERROR("%s", err.c_str());
        return 1;
    }
    // Either the command line or the file can turn dry-run on; neither can turn off the other.
    m_options.dryRun = m_options.dryRun || m_config.dryRun;
    if (TakeLock() != 0)
        return 1;

    // Signals arrive only through the signalfd; the worker inherits the mask.
    sigset_t sigs;
    sigemptyset(&sigs);
    for (int s : {SIGTERM, SIGINT, SIGCHLD, SIGHUP})
        sigaddset(&sigs, s);
    // The signals must be blocked before signalfd can receive them. Unblocked, SIGTERM's default
    // action would end the process without the cleanup below.
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
    const int sigFd = signalfd(-1, &sigs, SFD_CLOEXEC);
    if (sigFd < 0) {
        TROV_LOG_ERROR("signalfd failed: %s", std::strerror(errno));
        return 1;
    }

    TrovUtil::SharedMemoryOptions shmOptions;
    shmOptions.access.mode = 0600;
    shmOptions.initWaitLimitMs = kChannelLimitMs;
    TrovUtil::CSharedMemory block;
    TrovUtil::CNamedEvent event;
    // A block smaller than kBlockSize is refused, because the record and the reply are read and
    // written at fixed places within it.
    if (!block.Init(CServiceChannel::kBlockSize, CServiceChannel::kBlockName, 0, shmOptions) ||
        block.GetSize() < CServiceChannel::kBlockSize ||
        !event.Create(CServiceChannel::kEventName, TrovUtil::EventKind::ManualReset, false,
                      shmOptions.access)) {
        TROV_LOG_ERROR("cannot create the command channel");
        close(sigFd);
        return 1;
    }
    // A record left by a daemon that was killed is not carried out again.
    std::memset(block.GetDataPtr(), 0, TrovApp::kServiceRecordSize);
    TrovApp::ClearServiceReply(block.GetDataPtr());
    event.Reset();

    CRecordDispatcher dispatcher(m_options.dryRun, m_config);
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        for (;;) {
            // -1 waits without a time limit.
            const TrovUtil::EventWait w = event.Wait(-1);
            if (w == TrovUtil::EventWait::Failed) {
                TROV_LOG_ERROR("waiting for records failed; no more records are taken");
                return;
            }
            // The record is copied first: the sender's block may change while it is checked.
            unsigned char record[TrovApp::kServiceRecordSize];
            std::memcpy(record, block.GetDataPtr(), sizeof record);
            // At stop, an all-zero record means the wake came from the shutdown Set below, so no
            // reply is written. A real record that is in the block still gets its reply.
            if (!(stop.load() && IsZero(record, sizeof record)))
                TrovApp::WriteServiceReply(block.GetDataPtr(),
                                           ReplyOf(dispatcher.Handle(record, sizeof record)));
            std::memset(block.GetDataPtr(), 0, sizeof record);
            // Without this reset the manual-reset event would stay set, Wait would return at once,
            // and the block would be handled again.
            event.Reset();
            if (stop.load())
                return;
        }
    });

    TROV_LOG_INFO("quillora-serviced ready (%s, pid %d) for uid %u",
                  m_options.dryRun ? "dry-run" : "real", static_cast<int>(getpid()),
                  static_cast<unsigned>(geteuid()));
    // A launcher that passed --ready-fd gets one byte once the channel exists. The descriptor is
    // closed afterwards whether or not the write succeeded.
    if (m_options.readyFd >= 0) {
        const char r = 'R';
        if (write(m_options.readyFd, &r, 1) != 1)
            TROV_LOG_ERROR("ready pipe write failed");
        close(m_options.readyFd);
    }
    NotifySystemd();

    for (;;) {
        signalfd_siginfo si{};
        const ssize_t n = read(sigFd, &si, sizeof si);
        // A read interrupted by a signal is retried; any other short or failed read ends the
        // daemon.
        if (n < 0 && errno == EINTR)
            continue;
        if (n != static_cast<ssize_t>(sizeof si)) {
            TROV_LOG_ERROR("reading signals failed; stopping");
            break;
        }
        if (si.ssi_signo == SIGCHLD) {
            // Collects the ended child processes of the dispatcher's programs.
            dispatcher.Programs().TakeEnded();
            continue;
        }
        // SIGHUP is taken and ignored, so it does not end the daemon.
        if (si.ssi_signo == SIGHUP)
            continue;
        TROV_LOG_INFO("signal %u: stopping", si.ssi_signo);
        break;
    }
    // stop is stored before the event is set, so the worker sees it when it wakes.
    stop.store(true);
    event.Set();  // wakes the worker
    // Joined before the event and the block are closed, since the worker uses both.
    worker.join();
    close(sigFd);
    event.Close();
    // Assigning an empty object releases the mapping.
    block = TrovUtil::CSharedMemory();
    // The names are removed so that a later daemon creates fresh objects.
    shm_unlink(TrovUtil::CShmObject::ObjectName(CServiceChannel::kEventName).c_str());
    shm_unlink(TrovUtil::CShmObject::ObjectName(CServiceChannel::kBlockName).c_str());
    // Closing the lock file releases the flock for the next daemon.
    close(m_lockFd);
    TROV_LOG_INFO("quillora-serviced ended");
    return 0;
}

}  // namespace TrovServiced
