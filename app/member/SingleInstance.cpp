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

#include <algorithm>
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

// A steady clock keeps the deadlines unaffected by changes to the system time.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Clamps to 0 once the deadline has passed, so poll then only checks without waiting.
int RemainingMs(int64_t deadlineMs) {
    const int64_t left = deadlineMs - NowMs();
    return left <= 0 ? 0 : static_cast<int>(left);
}

// The socket's address. A path too long for sun_path is reached through the home folder's
// descriptor (/proc/self/fd/N/quillora.sock), which names the same file.
bool SocketAddress(int dirFd, const std::string& path, sockaddr_un& sa, socklen_t& len) {
    // sun_path holds 108 bytes on Linux, including the terminating NUL. If the /proc form is also
    // too long, no address can be made. len counts the NUL as well.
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

// SO_PEERCRED gives the credentials the peer had when it connected. A result shorter than ucred is
// treated as failure.
bool PeerCredentials(int fd, ucred& cred) {
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred;
}

// The process id the holder wrote into the lock file; 0 when there is none.
long PidInLockFile(int lockFd) {
    // pread reads at most 31 bytes from offset 0 and leaves the file offset alone. "1234\n" gives
    // 1234, while an empty file, non-digits or a value of 0 or below give 0.
    char buf[32] = {};
    const ssize_t n = pread(lockFd, buf, sizeof buf - 1, 0);
    if (n <= 0)
        return 0;
    char* end = nullptr;
    const long pid = strtol(buf, &end, 10);
    return pid > 0 && end != buf ? pid : 0;
}

// Connects to the socket of the instance that holds the lock and checks that it runs as
// this user; out says why when it fails (result NotReached) and gets the holder's pid.
UniqueFd ConnectToHolder(int dirFd, const std::string& path, int64_t limitMs,
                         CSingleInstance::Outcome& out) {
    // The result is set to NotReached first, so every early return reports it. holderPid is only
    // written once the connection has succeeded.
    out.result = CSingleInstance::Result::NotReached;
    sockaddr_un sa;
    socklen_t saLen = 0;
    if (!SocketAddress(dirFd, path, sa, saLen)) {
        out.text = "the socket path " + path + " is too long";
        return UniqueFd();
    }
    UniqueFd s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s) {
        out.text = "no socket: " + ErrnoText(errno);
        return UniqueFd();
    }
    // A connect to a full backlog waits at most the send limit.
    timeval tv{static_cast<time_t>(limitMs / 1000),
               static_cast<suseconds_t>(limitMs % 1000 * 1000)};
    setsockopt(s.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (connect(s.get(), reinterpret_cast<const sockaddr*>(&sa), saLen) != 0) {
        out.text = "its socket " + path + " does not answer (" + ErrnoText(errno) + ")";
        return UniqueFd();
    }
    ucred cred{};
    // A socket whose peer runs as another user is treated like one that does not answer.
    if (!PeerCredentials(s.get(), cred) || cred.uid != geteuid()) {
        out.text = "its socket " + path + " belongs to another user";
        return UniqueFd();
    }
    out.holderPid = cred.pid;
    return s;
}

// Receives until 'done' says the bytes are complete, the peer closes or the deadline
// passes; false (with why) unless done.
bool ReceiveUntil(int fd, int64_t deadline, size_t maxBytes, std::string& got,
                  const std::function<bool(const std::string&)>& done, std::string& why,
                  int cancelFd = -1) {
    // done is checked before each read, so input that is already complete returns at once. Each
    // recv asks only for the room left, so got never grows past maxBytes. The timeout text is
    // matched word for word by AskRunningInstance.
    while (!done(got)) {
        if (got.size() >= maxBytes) {
            why = "its answer was not understood";
            return false;
        }
        pollfd p[2] = {{fd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
        // Without a cancel descriptor only the first entry is polled, so the second one is
        // ignored.
        const int r = poll(p, cancelFd >= 0 ? 2 : 1, RemainingMs(deadline));
        // An interrupted poll is retried with the time still left, not the full limit.
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            why = "it did not answer in time";
            return false;
        }
        if (cancelFd >= 0 && p[1].revents != 0) {
            why = "the wait for its answer was cancelled";
            return false;
        }
        char buf[4096];
        const ssize_t n = recv(fd, buf, std::min(sizeof buf, maxBytes - got.size()), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            why = "it closed the connection without an answer";
            return false;
        }
        got.append(buf, static_cast<size_t>(n));
    }
    return true;
}

// A later start: asks the instance that holds the lock to show itself and waits for its
// answer within the request limit.
CSingleInstance::Outcome AskRunningInstance(int dirFd, int lockFd, const std::string& path,
                                            int64_t limitMs) {
    CSingleInstance::Outcome out;
    // The pid is read before connecting, so a failure message can still name the holder when its
    // socket does not answer.
    out.holderPid = PidInLockFile(lockFd);
    // One deadline covers the connect, the send and the answer together.
    const int64_t deadline = NowMs() + limitMs;
    UniqueFd s = ConnectToHolder(dirFd, path, limitMs, out);
    if (!s)
        return out;
    // The request goes out in a single send, and a partial send counts as failure. MSG_NOSIGNAL
    // turns a closed peer into an error instead of SIGPIPE.
    if (send(s.get(), CSingleInstance::kShowRequest.data(), CSingleInstance::kShowRequest.size(),
             MSG_NOSIGNAL) != static_cast<ssize_t>(CSingleInstance::kShowRequest.size())) {
        out.text = "the request was not sent (" + ErrnoText(errno) + ")";
        return out;
    }
    std::string answer, why;
    const size_t want = CSingleInstance::kShowAnswer.size();
    // Receives exactly as many bytes as the expected answer has, then compares them.
    if (!ReceiveUntil(
            s.get(), deadline, want, answer,
            [want](const std::string& a) { return a.size() >= want; }, why)) {
        // Replaces the generic timeout text with one that names the limit, for example "it did not
        // answer within 2000 ms".
        out.text = why == "it did not answer in time"
                       ? "it did not answer within " + std::to_string(limitMs) + " ms"
                       : why;
        return out;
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
                                                std::function<void()> onShow,
                                                RequestHandler onRequest) {
    return ClaimImpl(homeFolder, std::move(onShow), std::move(onRequest), true);
}

CSingleInstance::Outcome CSingleInstance::TryClaim(const std::string& homeFolder,
                                                   RequestHandler onRequest) {
    return ClaimImpl(homeFolder, nullptr, std::move(onRequest), false);
}

CSingleInstance::Outcome CSingleInstance::ClaimImpl(const std::string& homeFolder,
                                                    std::function<void()> onShow,
                                                    RequestHandler onRequest, bool askHolder) {
    Outcome out;
    // Each object holds at most one claim; Release must run before it can claim again.
    if (m_lock) {
        out.text = "this object already holds " + homeFolder;
        return out;
    }
    std::error_code ec;
    // Errors here are ignored, because the open below reports a folder that is missing or
    // unusable.
    std::filesystem::create_directories(homeFolder, ec);
    // The O_PATH descriptor anchors the lock and socket names to this folder even if its path
    // changes later. It also serves the /proc fallback of long socket paths.
    UniqueFd dir(open(homeFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        out.text = "the home folder " + homeFolder + " cannot be opened (" + ErrnoText(errno) + ")";
        return out;
    }
    const std::string lockPath = homeFolder + "/" + kLockName;
    const std::string socketPath = homeFolder + "/" + kSocketName;
    // O_NOFOLLOW makes the open fail when a symbolic link sits at the lock name. Mode 0600 limits
    // a new file to its owner.
    UniqueFd lock(openat(dir.get(), kLockName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) {
        out.text = "the lock file " + lockPath + " cannot be opened (" + ErrnoText(errno) + ")";
        return out;
    }
    // The lock is held for as long as m_lock stays open. flock locks belong to the open file, so a
    // second object in this same process is refused as well.
    if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            if (askHolder)
                return AskRunningInstance(dir.get(), lock.get(), socketPath, m_nRequestLimitMs);
            out.result = Result::HeldByOther;
            out.holderPid = PidInLockFile(lock.get());
            return out;
        }
        out.text = "the lock file " + lockPath + " cannot be locked (" + ErrnoText(errno) + ")";
        return out;
    }
    // The holder's process id, for the message of a later start.
    const std::string pid = std::to_string(getpid()) + "\n";
    // Truncating first leaves no digits of a longer earlier pid after the new one. A failed write
    // is only logged, and the claim goes on.
    if (ftruncate(lock.get(), 0) != 0 ||
        pwrite(lock.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
        TROV_LOG_ERROR("lock file %s: process id not written (%s)", lockPath.c_str(),
                       ErrnoText(errno).c_str());

    // A socket file left by a holder that was killed; anything else in its place stays and
    // makes the bind fail.
    struct stat st {};
    // Under the lock no live holder can own this file, so only a socket is removed.
    if (fstatat(dir.get(), kSocketName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode))
        unlinkat(dir.get(), kSocketName, 0);
    sockaddr_un sa;
    socklen_t saLen = 0;
    if (!SocketAddress(dir.get(), socketPath, sa, saLen)) {
        out.text = "the socket path " + socketPath + " is too long";
        return out;
    }
    // A non-blocking listener lets accept4 return instead of blocking when a client left between
    // poll and accept.
    UniqueFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener || bind(listener.get(), reinterpret_cast<const sockaddr*>(&sa), saLen) != 0) {
        out.text = "the socket " + socketPath + " cannot be made (" + ErrnoText(errno) + ")";
        return out;
    }
    // Permissions are set before listen, so other users never find a listening socket open to
    // them. Backlog 8. On failure the socket file is removed, because this object will not own it.
    if (fchmodat(dir.get(), kSocketName, 0600, 0) != 0 || listen(listener.get(), 8) != 0) {
        out.text = "the socket " + socketPath + " cannot listen (" + ErrnoText(errno) + ")";
        unlinkat(dir.get(), kSocketName, 0);
        return out;
    }
    // Release writes this eventfd to wake ListenLoop and any wait in WaitReadable or SendAll.
    UniqueFd stop(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stop) {
        out.text = "no stop event (" + ErrnoText(errno) + ")";
        unlinkat(dir.get(), kSocketName, 0);
        return out;
    }
    // Members are filled only after every step has succeeded, so a failed claim leaves the object
    // empty and Release has nothing to undo. The thread starts last because ListenLoop reads these
    // members.
    m_dir = std::move(dir);
    m_lock = std::move(lock);
    m_listen = std::move(listener);
    m_stop = std::move(stop);
    m_strSocketPath = socketPath;
    m_onShow = std::move(onShow);
    m_onRequest = std::move(onRequest);
    m_thread = TrovUtil::StartThread([this] { ListenLoop(); });
    TROV_LOG_INFO("single instance: %s locked, listening on %s", lockPath.c_str(),
                  socketPath.c_str());
    out.result = Result::Claimed;
    out.holderPid = getpid();
    return out;
}

// The thread is joined before any descriptor closes, so it never polls a closed one. The socket
// file is removed while the lock is still held, and the lock is dropped last of the three.
void CSingleInstance::Release() {
    if (m_thread.joinable()) {
        // Nothing ever reads the eventfd, so it stays readable and every later poll on the thread
        // also sees the stop.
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
    m_onRequest = nullptr;
}

// Connections are served one at a time on this thread. While a request is handled, later clients
// wait in the backlog.
void CSingleInstance::ListenLoop() {
    for (;;) {
        pollfd p[2] = {{m_listen.get(), POLLIN, 0}, {m_stop.get(), POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            TROV_LOG_ERROR("single instance: wait failed (%s)", ErrnoText(errno).c_str());
            return;
        }
        // Stop is checked before accept, so Release ends the loop even while connections are
        // pending.
        if (p[1].revents != 0)
            return;
        UniqueFd conn(accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (conn) {
            HandleConnection(std::move(conn));
            continue;
        }
        // On running out of descriptors or memory, the listener stays readable, so the loop rests
        // on the stop event instead of spinning. Other accept errors, such as a client that is
        // already gone, simply loop again.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            TROV_LOG_ERROR("single instance: accept failed (%s)", ErrnoText(errno).c_str());
            pollfd s{m_stop.get(), POLLIN, 0};
            if (poll(&s, 1, kAcceptPauseMs) > 0)
                return;
        }
    }
}

// True only when fd is readable and stop was not signalled. A timeout, a stop or a poll error all
// give false. POLLHUP or POLLERR also set revents, and the recv that follows then reports the
// close.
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
    // Nothing is read from a peer of another user.
    if (!PeerCredentials(conn.get(), cred) || cred.uid != geteuid()) {
        TROV_LOG_ERROR("single instance: request of uid %u (process %d) refused: not this user",
                       static_cast<unsigned>(cred.uid), static_cast<int>(cred.pid));
        return;
    }
    const long pid = cred.pid;
    // The first line, within the limit: the show request exactly, or a control header.
    const int64_t deadline = NowMs() + m_nRequestLimitMs;
    std::string bytes;
    size_t lineEnd = std::string::npos;
    while (lineEnd == std::string::npos) {
        // bytes never grows past kMaxHeader, since each recv asks only for the room left. Reaching
        // the cap without a newline drops the request.
        if (bytes.size() >= kMaxHeader) {
            TROV_LOG_INFO("single instance: request of process %ld dropped: not understood", pid);
            return;
        }
        if (!WaitReadable(conn.get(), deadline)) {
            TROV_LOG_INFO("single instance: request of process %ld dropped: incomplete", pid);
            return;
        }
        char buf[kMaxHeader];
        // A read may take bytes past the newline, which are the start of a control body.
        // HandleControl receives them in bytes.
        const ssize_t n = recv(conn.get(), buf, kMaxHeader - bytes.size(), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            TROV_LOG_INFO("single instance: request of process %ld dropped: closed early", pid);
            return;
        }
        bytes.append(buf, static_cast<size_t>(n));
        lineEnd = bytes.find('\n');
    }
    if (bytes.compare(0, kControlTag.size(), kControlTag) == 0 ||
        (bytes.size() < kControlTag.size() && kControlTag.compare(0, bytes.size(), bytes) == 0)) {
        HandleControl(conn.get(), pid, bytes, deadline);
        return;
    }
    char extra;
    // The show request must be the whole line with nothing after it. MSG_PEEK checks for a further
    // byte without consuming it.
    if (bytes != kShowRequest || recv(conn.get(), &extra, 1, MSG_DONTWAIT | MSG_PEEK) > 0) {
        TROV_LOG_INFO("single instance: request of process %ld dropped: not understood", pid);
        return;
    }
    TROV_LOG_INFO("single instance: process %ld asks this instance to show itself", pid);
    // onShow runs on the listener thread before the answer goes out, and no other connection is
    // served meanwhile.
    if (m_onShow)
        m_onShow();
    // Sent once without blocking. The listener does not wait for the asker to read it, and the
    // result is not checked.
    send(conn.get(), kShowAnswer.data(), kShowAnswer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// A control request: bytes holds its header line and what followed it so far.
void CSingleInstance::HandleControl(int fd, long pid, const std::string& first,
                                    int64_t deadlineMs) {
    const size_t lineEnd = first.find('\n');
    // ParseHeader gives 0 for a malformed header, and since an empty body is never framed, 0
    // always means reject.
    const size_t bodySize =
        ParseHeader(std::string_view(first).substr(0, lineEnd + 1), kControlTag);
    // Also rejects when more bytes have already arrived than the header announces. For example,
    // with a header of 10 and 12 bytes already read after it, the request is dropped.
    if (bodySize == 0 || first.size() - (lineEnd + 1) > bodySize) {
        TROV_LOG_INFO("single instance: control request of process %ld dropped: bad header", pid);
        return;
    }
    std::string body = first.substr(lineEnd + 1);
    while (body.size() < bodySize) {
        if (!WaitReadable(fd, deadlineMs)) {
            TROV_LOG_INFO("single instance: control request of process %ld dropped: incomplete",
                          pid);
            return;
        }
        char buf[4096];
        // Each read is capped at what the body still lacks, so no byte after the body is consumed
        // and the peek below can see it.
        const ssize_t n = recv(fd, buf, std::min(sizeof buf, bodySize - body.size()), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            TROV_LOG_INFO("single instance: control request of process %ld dropped: closed early",
                          pid);
            return;
        }
        body.append(buf, static_cast<size_t>(n));
    }
    Fields request;
    char extra;
    if (!SplitBody(body, request) || recv(fd, &extra, 1, MSG_DONTWAIT | MSG_PEEK) > 0) {
        TROV_LOG_INFO("single instance: control request of process %ld dropped: not understood",
                      pid);
        return;
    }
    TROV_LOG_INFO("single instance: control request \"%s\" of process %ld", request[0].c_str(),
                  pid);
    // SplitBody yields at least one field, so request[0] exists. Without a handler the answer is
    // the single field kUnsupported. The handler runs on the listener thread.
    const Fields answer = m_onRequest ? m_onRequest(request, pid) : Fields{kUnsupported};
    // Frame gives an empty string when a field holds a NUL or the body would exceed kMaxBody.
    const std::string framed = Frame(kAnswerTag, answer);
    if (framed.empty()) {
        TROV_LOG_ERROR("single instance: the answer to process %ld cannot be framed", pid);
        return;
    }
    // The answer may take longer than the request did (the work ran in between).
    if (!SendAll(fd, framed, NowMs() + m_nRequestLimitMs))
        TROV_LOG_INFO("single instance: the answer to process %ld was not taken", pid);
}

// Sends without blocking and polls for room between attempts. It gives false on a send error, when
// the deadline passes, or on a stop signal, so Release is never held up by a slow reader.
bool CSingleInstance::SendAll(int fd, const std::string& bytes, int64_t deadlineMs) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        pollfd p[2] = {{fd, POLLOUT, 0}, {m_stop.get(), POLLIN, 0}};
        const int r = poll(p, 2, RemainingMs(deadlineMs));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0 || p[1].revents != 0)
            return false;
    }
    return true;
}

// The frame is the tag, the body length in decimal, a newline, then each field followed by NUL.
// For example, fields {"a","bc"} give body "a\0bc\0" of 5 bytes, so the frame is tag + "5\n" +
// body. An empty field list gives an empty string, while {""} is valid, with body "\0".
std::string CSingleInstance::Frame(std::string_view tag, const Fields& fields) {
    std::string body;
    for (const std::string& f : fields) {
        if (f.find('\0') != std::string::npos)
            return {};
        body += f;
        body += '\0';
    }
    if (body.empty() || body.size() > kMaxBody)
        return {};
    return std::string(tag) + std::to_string(body.size()) + "\n" + body;
}

// Every field must end in NUL, so find never returns npos here. "a\0bc\0" gives {"a","bc"}, "\0\0"
// gives {"",""}, and "a\0b" fails.
bool CSingleInstance::SplitBody(std::string_view body, Fields& fields) {
    fields.clear();
    if (body.empty() || body.size() > kMaxBody || body.back() != '\0')
        return false;
    size_t start = 0;
    while (start < body.size()) {
        const size_t end = body.find('\0', start);
        fields.emplace_back(body.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

// The header is the tag, 1 to 6 digits without a leading zero, and a newline. So tag + "42\n"
// gives 42, while tag + "042\n" and tag + "\n" give 0. The limit of six digits keeps n under
// 1,000,000, so it cannot overflow.
size_t CSingleInstance::ParseHeader(std::string_view line, std::string_view tag) {
    if (line.size() < tag.size() + 2 || line.size() > kMaxHeader ||
        line.compare(0, tag.size(), tag) != 0 || line.back() != '\n')
        return 0;
    const std::string_view digits = line.substr(tag.size(), line.size() - tag.size() - 1);
    if (digits.empty() || digits.size() > 6 || digits[0] == '0')
        return 0;
    size_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return 0;
        n = n * 10 + static_cast<size_t>(c - '0');
    }
    return n <= kMaxBody ? n : 0;
}

// Returns Answered only for a well-formed answer. Unlike a claim, it does not create the home
// folder.
CSingleInstance::Outcome CSingleInstance::Request(const std::string& homeFolder,
                                                  const Fields& request, Fields& answer,
                                                  int64_t answerLimitMs, int cancelFd) {
    Outcome out;
    answer.clear();
    const std::string framed = Frame(kControlTag, request);
    if (framed.empty()) {
        out.text = "the request is too large or holds a NUL character";
        return out;
    }
    out.result = Result::NotReached;
    // No lock is taken here, not even for a moment: a start meanwhile must find the home
    // folder free. Without a holder the socket is gone or refuses the connection.
    UniqueFd dir(open(homeFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        out.text = "the home folder " + homeFolder + " cannot be opened (" + ErrnoText(errno) + ")";
        return out;
    }
    // The lock file is opened read-only only to read the holder's pid; no flock is taken.
    UniqueFd lock(openat(dir.get(), kLockName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (lock)
        out.holderPid = PidInLockFile(lock.get());
    // The connect is bounded by kRequestLimitMs. Sending and waiting for the answer share
    // answerLimitMs, counted from after the connection.
    UniqueFd s = ConnectToHolder(dir.get(), homeFolder + "/" + kSocketName, kRequestLimitMs, out);
    if (!s)
        return out;
    const int64_t deadline = NowMs() + answerLimitMs;
    size_t sent = 0;
    while (sent < framed.size()) {
        pollfd p{s.get(), POLLOUT, 0};
        const int r = poll(&p, 1, RemainingMs(deadline));
        if (r < 0 && errno == EINTR)
            continue;
        const ssize_t n = r > 0 ? send(s.get(), framed.data() + sent, framed.size() - sent,
                                       MSG_NOSIGNAL | MSG_DONTWAIT)
                                : -1;
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            out.text = "the request was not sent (" + ErrnoText(errno) + ")";
            return out;
        }
        sent += static_cast<size_t>(n);
    }
    std::string got, why;
    size_t total = 0;
    // Parses the header once and keeps the full frame length in total. A malformed header ends the
    // receive with total still 0, and that case is rejected below. For example, with the newline
    // at index 6 and a body of 5, total is 12.
    const auto complete = [&total](const std::string& bytes) {
        if (total == 0) {
            const size_t end = bytes.find('\n');
            if (end == std::string::npos)
                return false;
            const size_t body = ParseHeader(std::string_view(bytes).substr(0, end + 1), kAnswerTag);
            if (body == 0)
                return true;  // judged below
            total = end + 1 + body;
        }
        return bytes.size() >= total;
    };
    // kMaxHeader + kMaxBody is the largest answer that can be valid.
    if (!ReceiveUntil(s.get(), deadline, kMaxHeader + kMaxBody, got, complete, why, cancelFd)) {
        out.text = why;
        return out;
    }
    // got.size() != total catches bytes that arrived after the frame within the same read.
    if (total == 0 || got.size() != total ||
        !SplitBody(std::string_view(got).substr(got.find('\n') + 1), answer)) {
        answer.clear();
        out.text = "its answer was not understood";
        return out;
    }
    out.result = Result::Answered;
    return out;
}

}  // namespace TrovApp
