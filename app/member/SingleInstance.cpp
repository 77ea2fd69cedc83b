// One running program per home folder: the lock file, the show-yourself socket and its
// listener thread, and the later start's request to the running one.
#include "app/member/SingleInstance.h"

#include "util/context/ThreadContext.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "util/fs/WinError.h"
#include "util/log/Logger.h"

namespace TrovApp {

namespace {

using TrovUtil::UniqueFd;
using TrovUtil::Fs::ErrnoText;

// Out of descriptors: the listener rests this long before it accepts again.
constexpr int kAcceptPauseMs = 100;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int RemainingMs(int64_t deadlineMs) {
    const int64_t left = deadlineMs - NowMs();
    return left <= 0 ? 0 : static_cast<int>(left);
}

// The socket's address. A path too long for sun_path is reached through the home folder's
// descriptor (/proc/self/fd/N/quillora.sock), which names the same file.
bool SocketAddress(int dirFd, const std::string& path, sockaddr_un& sa, socklen_t& len) {
    sa = {};
    sa.sun_family = AF_UNIX;
    std::string name = path;
    if (name.size() >= sizeof sa.sun_path)
        name = "/proc/self/fd/" + std::to_string(dirFd) + "/" + CSingleInstance::kSocketName;
    if (name.size() >= sizeof sa.sun_path)
        return false;
    memcpy(sa.sun_path, name.c_str(), name.size() + 1);
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
    return true;
}

bool PeerCredentials(int fd, ucred& cred) {
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred;
}

// The process id the holder wrote into the lock file; 0 when there is none.
long PidInLockFile(int lockFd) {
    char buf[32] = {};
    const ssize_t n = pread(lockFd, buf, sizeof buf - 1, 0);
    if (n <= 0)
        return 0;
    char* end = nullptr;
    const long pid = strtol(buf, &end, 10);
    return pid > 0 && end != buf ? pid : 0;
}

// A later start: asks the instance that holds the lock to show itself and waits for its
// answer within the request limit.
CSingleInstance::Outcome AskRunningInstance(int dirFd, int lockFd, const std::string& path,
                                            int64_t limitMs) {
    CSingleInstance::Outcome out;
    out.result = CSingleInstance::Result::NotReached;
    out.holderPid = PidInLockFile(lockFd);
    const int64_t deadline = NowMs() + limitMs;

    sockaddr_un sa;
    socklen_t saLen = 0;
    if (!SocketAddress(dirFd, path, sa, saLen)) {
        out.text = "the socket path " + path + " is too long";
        return out;
    }
    UniqueFd s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s) {
        out.text = "no socket: " + ErrnoText(errno);
        return out;
    }
    // A connect to a full backlog waits at most the send limit.
    timeval tv{static_cast<time_t>(limitMs / 1000),
               static_cast<suseconds_t>(limitMs % 1000 * 1000)};
    setsockopt(s.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (connect(s.get(), reinterpret_cast<const sockaddr*>(&sa), saLen) != 0) {
        out.text = "its socket " + path + " does not answer (" + ErrnoText(errno) + ")";
        return out;
    }
    ucred cred{};
    if (!PeerCredentials(s.get(), cred) || cred.uid != geteuid()) {
        out.text = "its socket " + path + " belongs to another user";
        return out;
    }
    out.holderPid = cred.pid;
    if (send(s.get(), CSingleInstance::kShowRequest.data(), CSingleInstance::kShowRequest.size(),
             MSG_NOSIGNAL) != static_cast<ssize_t>(CSingleInstance::kShowRequest.size())) {
        out.text = "the request was not sent (" + ErrnoText(errno) + ")";
        return out;
    }
    std::string answer;
    while (answer.size() < CSingleInstance::kShowAnswer.size()) {
        pollfd p{s.get(), POLLIN, 0};
        const int r = poll(&p, 1, RemainingMs(deadline));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            out.text = "it did not answer within " + std::to_string(limitMs) + " ms";
            return out;
        }
        char buf[32];
        const ssize_t n =
            recv(s.get(), buf, CSingleInstance::kShowAnswer.size() - answer.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            out.text = "it closed the connection without an answer";
            return out;
        }
        answer.append(buf, static_cast<size_t>(n));
    }
    if (answer != CSingleInstance::kShowAnswer) {
        out.text = "its answer was not understood";
        return out;
    }
    out.result = CSingleInstance::Result::AskedToShow;
    return out;
}

}  // namespace

CSingleInstance::CSingleInstance(int64_t requestLimitMs) : m_nRequestLimitMs(requestLimitMs) {}

CSingleInstance::~CSingleInstance() {
    Release();
}

CSingleInstance::Outcome CSingleInstance::Claim(const std::string& homeFolder,
                                                std::function<void()> onShow) {
    Outcome out;
    if (m_lock) {
        out.text = "this object already holds " + homeFolder;
        return out;
    }
    std::error_code ec;
    std::filesystem::create_directories(homeFolder, ec);
    UniqueFd dir(open(homeFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        out.text = "the home folder " + homeFolder + " cannot be opened (" + ErrnoText(errno) + ")";
        return out;
    }
    const std::string lockPath = homeFolder + "/" + kLockName;
    const std::string socketPath = homeFolder + "/" + kSocketName;
    UniqueFd lock(openat(dir.get(), kLockName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) {
        out.text = "the lock file " + lockPath + " cannot be opened (" + ErrnoText(errno) + ")";
        return out;
    }
    if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return AskRunningInstance(dir.get(), lock.get(), socketPath, m_nRequestLimitMs);
        out.text = "the lock file " + lockPath + " cannot be locked (" + ErrnoText(errno) + ")";
        return out;
    }
    // The holder's process id, for the message of a later start.
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(lock.get(), 0) != 0 ||
        pwrite(lock.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
        TROV_LOG_ERROR("lock file %s: process id not written (%s)", lockPath.c_str(),
                       ErrnoText(errno).c_str());

    // A socket file left by a holder that was killed; anything else in its place stays and
    // makes the bind fail.
    struct stat st {};
    if (fstatat(dir.get(), kSocketName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode))
        unlinkat(dir.get(), kSocketName, 0);
    sockaddr_un sa;
    socklen_t saLen = 0;
    if (!SocketAddress(dir.get(), socketPath, sa, saLen)) {
        out.text = "the socket path " + socketPath + " is too long";
        return out;
    }
    UniqueFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener || bind(listener.get(), reinterpret_cast<const sockaddr*>(&sa), saLen) != 0) {
        out.text = "the socket " + socketPath + " cannot be made (" + ErrnoText(errno) + ")";
        return out;
    }
    if (fchmodat(dir.get(), kSocketName, 0600, 0) != 0 || listen(listener.get(), 8) != 0) {
        out.text = "the socket " + socketPath + " cannot listen (" + ErrnoText(errno) + ")";
        unlinkat(dir.get(), kSocketName, 0);
        return out;
    }
    UniqueFd stop(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stop) {
        out.text = "no stop event (" + ErrnoText(errno) + ")";
        unlinkat(dir.get(), kSocketName, 0);
        return out;
    }
    m_dir = std::move(dir);
    m_lock = std::move(lock);
    m_listen = std::move(listener);
    m_stop = std::move(stop);
    m_strSocketPath = socketPath;
    m_onShow = std::move(onShow);
    m_thread = TrovUtil::StartThread([this] { ListenLoop(); });
    TROV_LOG_INFO("single instance: %s locked, listening on %s", lockPath.c_str(),
                  socketPath.c_str());
    out.result = Result::Claimed;
    out.holderPid = getpid();
    return out;
}

void CSingleInstance::Release() {
    if (m_thread.joinable()) {
        eventfd_write(m_stop.get(), 1);
        m_thread.join();
    }
    if (m_listen) {
        m_listen.reset();
        unlinkat(m_dir.get(), kSocketName, 0);  // still under the lock: nobody else made it
    }
    m_stop.reset();
    m_lock.reset();  // unlocks
    m_dir.reset();
    m_onShow = nullptr;
}

void CSingleInstance::ListenLoop() {
    for (;;) {
        pollfd p[2] = {{m_listen.get(), POLLIN, 0}, {m_stop.get(), POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            TROV_LOG_ERROR("single instance: wait failed (%s)", ErrnoText(errno).c_str());
            return;
        }
        if (p[1].revents != 0)
            return;
        UniqueFd conn(accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (conn) {
            HandleConnection(std::move(conn));
            continue;
        }
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            TROV_LOG_ERROR("single instance: accept failed (%s)", ErrnoText(errno).c_str());
            pollfd s{m_stop.get(), POLLIN, 0};
            if (poll(&s, 1, kAcceptPauseMs) > 0)
                return;
        }
    }
}

bool CSingleInstance::WaitReadable(int fd, int64_t deadlineMs) {
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {m_stop.get(), POLLIN, 0}};
        const int r = poll(p, 2, RemainingMs(deadlineMs));
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0 && p[1].revents == 0 && p[0].revents != 0;
    }
}

void CSingleInstance::HandleConnection(UniqueFd conn) {
    ucred cred{};
    if (!PeerCredentials(conn.get(), cred) || cred.uid != geteuid()) {
        TROV_LOG_ERROR("single instance: request of uid %u (process %d) refused: not this user",
                       static_cast<unsigned>(cred.uid), static_cast<int>(cred.pid));
        return;
    }
    // Exactly the request, within the limit; one byte more than it is already wrong.
    const int64_t deadline = NowMs() + m_nRequestLimitMs;
    char buf[kShowRequest.size() + 1];
    size_t got = 0;
    while (got < kShowRequest.size()) {
        if (!WaitReadable(conn.get(), deadline)) {
            TROV_LOG_INFO("single instance: request of process %d dropped: incomplete",
                          static_cast<int>(cred.pid));
            return;
        }
        const ssize_t n = recv(conn.get(), buf + got, sizeof buf - got, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            TROV_LOG_INFO("single instance: request of process %d dropped: closed early",
                          static_cast<int>(cred.pid));
            return;
        }
        got += static_cast<size_t>(n);
    }
    char extra;
    if (got != kShowRequest.size() || std::string_view(buf, got) != kShowRequest ||
        recv(conn.get(), &extra, 1, MSG_DONTWAIT | MSG_PEEK) > 0) {
        TROV_LOG_INFO("single instance: request of process %d dropped: not understood",
                      static_cast<int>(cred.pid));
        return;
    }
    TROV_LOG_INFO("single instance: process %d asks this instance to show itself",
                  static_cast<int>(cred.pid));
    if (m_onShow)
        m_onShow();
    send(conn.get(), kShowAnswer.data(), kShowAnswer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace TrovApp
