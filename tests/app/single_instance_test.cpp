// One running instance per home folder: claims, the show-yourself request and its checks,
// release, and a holder that was killed.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "app/member/SingleInstance.h"
#include "tests/support/SkipOrFail.h"
#include "tests/support/TempDir.h"

using TrovApp::CSingleInstance;
using Result = CSingleInstance::Result;
using namespace TrovTest;

namespace {

// A raw connection to an instance's socket: -1 when the connect fails (errno kept).
int ConnectTo(const std::string& path) {
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
    if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        const int err = errno;
        close(s);
        errno = err;
        return -1;
    }
    timeval tv{10, 0};  // a hang shows as a failure, not a stuck test
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return s;
}

// Everything the instance answers until it closes the connection.
std::string ReadToEnd(int s) {
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = recv(s, buf, sizeof buf, 0)) > 0)
        got.append(buf, static_cast<size_t>(n));
    return got;
}

struct Counter {
    std::atomic<int> calls{0};
    std::function<void()> fn() {
        return [this] { ++calls; };
    }
};

TEST(SingleInstance, SecondClaimAsksTheFirstAndReleaseFreesTheHome) {
    TempDir dir;
    // A short home, and one too long for a socket address of its own.
    const std::string homes[] = {dir / "home", dir / (std::string(60, 'a') + "/" +
                                                      std::string(60, 'b') + "/home")};
    for (const std::string& home : homes) {
        SCOPED_TRACE(home);
        Counter shown;
        CSingleInstance first;
        const auto claim = first.Claim(home, shown.fn());
        ASSERT_EQ(claim.result, Result::Claimed) << claim.text;
        EXPECT_EQ(claim.holderPid, getpid());
        struct stat st {};
        ASSERT_EQ(lstat((home + "/quillora.sock").c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(lstat((home + "/quillora.lock").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        Counter secondShown;
        CSingleInstance second;
        const auto asked = second.Claim(home, secondShown.fn());
        EXPECT_EQ(asked.result, Result::AskedToShow) << asked.text;
        EXPECT_EQ(asked.holderPid, getpid());
        EXPECT_FALSE(second.IsHeld());
        // The answer comes after the observer ran: no wait needed.
        EXPECT_EQ(shown.calls, 1);
        EXPECT_EQ(secondShown.calls, 0);

        first.Release();
        EXPECT_NE(access((home + "/quillora.sock").c_str(), F_OK), 0);
        const auto again = second.Claim(home, secondShown.fn());
        EXPECT_EQ(again.result, Result::Claimed) << again.text;
        EXPECT_EQ(shown.calls, 1);
    }
}

TEST(SingleInstance, HomeFoldersAreIndependent) {
    TempDir dir;
    Counter a, b;
    CSingleInstance first, second;
    ASSERT_EQ(first.Claim(dir / "a", a.fn()).result, Result::Claimed);
    ASSERT_EQ(second.Claim(dir / "b", b.fn()).result, Result::Claimed);
    CSingleInstance third;
    EXPECT_EQ(third.Claim(dir / "b", nullptr).result, Result::AskedToShow);
    EXPECT_EQ(a.calls, 0);
    EXPECT_EQ(b.calls, 1);
}

// A lock held by a process whose socket is not there (yet): reported, with the process id
// the holder wrote, and nothing claimed.
TEST(SingleInstance, HolderWithoutSocketIsReportedUnreachable) {
    TempDir dir;
    const int fd = open((dir / "quillora.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "4242\n", 5), 5);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    CSingleInstance later(200);
    const auto out = later.Claim(dir.path(), nullptr);
    EXPECT_EQ(out.result, Result::NotReached);
    EXPECT_EQ(out.holderPid, 4242);
    EXPECT_NE(out.text.find("quillora.sock"), std::string::npos) << out.text;
    EXPECT_FALSE(later.IsHeld());
    close(fd);
}

// Anything but the exact request is dropped unanswered, and the listener still serves the
// next request.
TEST(SingleInstance, MalformedRequestsAreDroppedAndListeningGoesOn) {
    TempDir dir;
    Counter shown;
    CSingleInstance first(300);  // a request that stops half-way is dropped after 300 ms
    ASSERT_EQ(first.Claim(dir.path(), shown.fn()).result, Result::Claimed);
    const std::string request(CSingleInstance::kShowRequest);
    struct Case {
        const char* what;
        std::string bytes;
        bool closeWrite;  // else the sender goes silent
    } cases[] = {
        {"nothing", "", true},
        {"other bytes of the same length", std::string(request.size(), 'x'), true},
        {"the request and one byte more", request + "!", true},
        {"half of the request, then closed", request.substr(0, 5), true},
        {"half of the request, then silence", request.substr(0, 5), false},
        {"a large block", std::string(64 * 1024, 'Q'), true},
        {"the answer instead of the request", std::string(CSingleInstance::kShowAnswer), true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const int s = ConnectTo(first.SocketPath());
        ASSERT_GE(s, 0) << strerror(errno);
        if (!k.bytes.empty())
            send(s, k.bytes.data(), k.bytes.size(), MSG_NOSIGNAL);
        if (k.closeWrite)
            shutdown(s, SHUT_WR);
        EXPECT_EQ(ReadToEnd(s), "");
        close(s);
    }
    CSingleInstance later;
    EXPECT_EQ(later.Claim(dir.path(), nullptr).result, Result::AskedToShow);
    EXPECT_EQ(shown.calls, 1);  // the valid request only
}

// A process of another user cannot reach the socket (its mode), and when the modes are opened
// up on purpose its request is still refused by its uid.
TEST(SingleInstance, RequestsOfAnotherUserAreRefused) {
    if (geteuid() != 0)
        TROV_SKIP_OR_FAIL_IN_CI("needs root to run a process as another user");
    TempDir dir;
    const std::string home = dir / "home";
    Counter shown;
    CSingleInstance first(300);
    ASSERT_EQ(first.Claim(home, shown.fn()).result, Result::Claimed);

    // The child's exit code: 0 connected and got no answer, 1 got an answer, 2 connect
    // refused by the socket's mode, 3 other failure.
    const auto runAsNobody = [&] {
        const pid_t pid = fork();
        if (pid == 0) {
            // Raw system calls: the child has one thread, and the check below proves the
            // thread that connects is nobody.
            if (syscall(SYS_setgroups, 0, nullptr) != 0 ||
                syscall(SYS_setresgid, 65534, 65534, 65534) != 0 ||
                syscall(SYS_setresuid, 65534, 65534, 65534) != 0 || syscall(SYS_geteuid) != 65534)
                _exit(3);
            const int s = ConnectTo(first.SocketPath());
            if (s < 0)
                _exit(errno == EACCES ? 2 : 3);
            send(s, CSingleInstance::kShowRequest.data(), CSingleInstance::kShowRequest.size(),
                 MSG_NOSIGNAL);
            _exit(ReadToEnd(s).empty() ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(runAsNobody(), 2);

    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
    ASSERT_EQ(chmod(home.c_str(), 0711), 0);
    ASSERT_EQ(chmod(first.SocketPath().c_str(), 0666), 0);
    EXPECT_EQ(runAsNobody(), 0);

    CSingleInstance later;
    EXPECT_EQ(later.Claim(home, nullptr).result, Result::AskedToShow);
    EXPECT_EQ(shown.calls, 1);  // only our own request
}

// A holder killed with SIGKILL leaves its lock file and socket file; neither stops the next
// claim.
TEST(SingleInstance, KilledHolderLeavesNoObstacle) {
    TempDir dir;
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = fork();
    if (child == 0) {
        CSingleInstance holder;
        const char ok = holder.Claim(dir.path(), nullptr).result == Result::Claimed ? '1' : '0';
        if (write(ready[1], &ok, 1) != 1)
            _exit(1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    ASSERT_EQ(ok, '1');
    {
        CSingleInstance later;
        const auto asked = later.Claim(dir.path(), nullptr);
        EXPECT_EQ(asked.result, Result::AskedToShow) << asked.text;
        EXPECT_EQ(asked.holderPid, child);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_EQ(access((dir / "quillora.sock").c_str(), F_OK), 0);  // left behind

    Counter shown;
    CSingleInstance next;
    const auto claim = next.Claim(dir.path(), shown.fn());
    ASSERT_EQ(claim.result, Result::Claimed) << claim.text;
    CSingleInstance later;
    EXPECT_EQ(later.Claim(dir.path(), nullptr).result, Result::AskedToShow);
    EXPECT_EQ(shown.calls, 1);
}

}  // namespace

namespace {

using Fields = CSingleInstance::Fields;

// The framing of control requests: a round trip, and what is refused before any handler runs.
TEST(SingleInstance, ControlFramingIsStrict) {
    const Fields fields = {"box-create", "Team Files", "open", ""};
    const std::string framed = CSingleInstance::Frame(CSingleInstance::kControlTag, fields);
    ASSERT_EQ(framed, std::string("QUILLORA CONTROL 1 28\nbox-create\0Team Files\0open\0\0", 50));
    Fields back;
    ASSERT_TRUE(CSingleInstance::SplitBody(framed.substr(framed.find('\n') + 1), back));
    EXPECT_EQ(back, fields);

    EXPECT_EQ(CSingleInstance::Frame(CSingleInstance::kControlTag, {}), "");
    EXPECT_EQ(CSingleInstance::Frame(CSingleInstance::kControlTag, {std::string("a\0b", 3)}), "");
    EXPECT_EQ(CSingleInstance::Frame(CSingleInstance::kControlTag,
                                     {std::string(CSingleInstance::kMaxBody, 'x')}),
              "");
    EXPECT_FALSE(CSingleInstance::SplitBody("no terminator", back));
    EXPECT_FALSE(CSingleInstance::SplitBody("", back));

    const std::string tag(CSingleInstance::kControlTag);
    struct {
        std::string line;
        size_t size;
    } headers[] = {
        {tag + "25\n", 25},  {tag + "65536\n", 65536}, {tag + "65537\n", 0}, {tag + "025\n", 0},
        {tag + "0\n", 0},    {tag + "2x\n", 0},        {tag + "\n", 0},      {tag + "25", 0},
        {tag + "-1\n", 0},   {"QUILLORA ANSWER 1 25\n", 0},
    };
    for (const auto& h : headers)
        EXPECT_EQ(CSingleInstance::ParseHeader(h.line, CSingleInstance::kControlTag), h.size)
            << h.line;
}

// A control request reaches the handler of the instance and its answer comes back; an
// instance without a handler answers "unsupported"; broken requests get no answer, and the
// listener goes on; TryClaim on a held home asks nothing.
TEST(SingleInstance, ControlRequestsAndTheirAnswers) {
    TempDir dir;
    const std::string home = dir / "home";
    Counter shown;
    std::atomic<int> handled{0};
    CSingleInstance first(300);
    ASSERT_EQ(first
                  .Claim(home, shown.fn(),
                         [&](const Fields& request, long pid) {
                             ++handled;
                             Fields answer = {"ok", std::to_string(pid == getpid())};
                             answer.insert(answer.end(), request.begin(), request.end());
                             return answer;
                         })
                  .result,
              Result::Claimed);

    Fields answer;
    auto out = CSingleInstance::Request(home, {"box-open", "My Box", "Ünïcode name"}, answer, 5000);
    ASSERT_EQ(out.result, Result::Answered) << out.text;
    EXPECT_EQ(out.holderPid, getpid());
    EXPECT_EQ(answer, (Fields{"ok", "1", "box-open", "My Box", "Ünïcode name"}));

    const std::string good = CSingleInstance::Frame(CSingleInstance::kControlTag, {"x"});
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"a body shorter than announced", std::string(CSingleInstance::kControlTag) + "9\nx\0"},
        {"a body longer than announced", good + "y"},
        {"a body without its terminator", std::string(CSingleInstance::kControlTag) + "1\nx"},
        {"a header without digits", std::string(CSingleInstance::kControlTag) + "\nx"},
        {"an answer sent as a request", CSingleInstance::Frame(CSingleInstance::kAnswerTag, {"x"})},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const int s = ConnectTo(first.SocketPath());
        ASSERT_GE(s, 0) << strerror(errno);
        send(s, k.bytes.data(), k.bytes.size(), MSG_NOSIGNAL);
        shutdown(s, SHUT_WR);
        EXPECT_EQ(ReadToEnd(s), "");
        close(s);
    }
    EXPECT_EQ(handled, 1);

    // TryClaim on the held home: told who holds it, nothing asked.
    CSingleInstance probe;
    out = probe.TryClaim(home);
    EXPECT_EQ(out.result, Result::HeldByOther);
    EXPECT_EQ(out.holderPid, getpid());
    EXPECT_FALSE(probe.IsHeld());
    EXPECT_EQ(shown.calls, 0);
    EXPECT_EQ(handled, 1);

    // No instance: not reached; an instance without a handler: "unsupported".
    first.Release();
    out = CSingleInstance::Request(home, {"box-list"}, answer, 1000);
    EXPECT_EQ(out.result, Result::NotReached);
    CSingleInstance plain;
    ASSERT_EQ(plain.TryClaim(home).result, Result::Claimed);
    out = CSingleInstance::Request(home, {"box-list"}, answer, 5000);
    ASSERT_EQ(out.result, Result::Answered) << out.text;
    EXPECT_EQ(answer, (Fields{CSingleInstance::kUnsupported}));
}

}  // namespace
