// Named events between processes: signalling across fork(), auto- versus manual-reset wake-ups,
// a lock whose holder died, stale and foreign objects, access of created objects, names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "util/ipc/NamedEvent.h"
#include "util/ipc/ShmObject.h"

using namespace TrovUtil;

namespace {

// Gives every test its own name prefix and removes every shm object it made.
class IpcEvent : public ::testing::Test {
protected:
    void SetUp() override {
        // This counter is shared by every test in the process, so each test's prefix differs, and
        // the pid keeps test processes running at once apart.
        static int s_test = 0;
        m_prefix = "/quillora-test-" + std::to_string(getpid()) + "-" + std::to_string(++s_test) +
                   "-";
        // SetNamePrefix takes only a name that starts with '/' and holds no other slash, and this
        // prefix does.
        ASSERT_EQ(CShmObject::SetNamePrefix(m_prefix), 1);
    }
    void TearDown() override {
        for (const std::string& name : Left()) {
            // A name holding ".new-" is a temporary object a creation left behind. Any such object
            // fails the test, and every object is unlinked either way.
            EXPECT_EQ(name.find(".new-"), std::string::npos) << "temporary left: " << name;
            shm_unlink(("/" + name).c_str());
        }
        // Puts back the default prefix so later code in this process does not use the test's
        // prefix.
        CShmObject::SetNamePrefix("/quillora-");
    }
    // Names (without '/') of this test's objects in /dev/shm.
    std::vector<std::string> Left() const {
        std::vector<std::string> out;
        if (DIR* d = opendir("/dev/shm")) {
            while (dirent* e = readdir(d))
                if (std::string(e->d_name).starts_with(m_prefix.substr(1))) out.push_back(e->d_name);
            closedir(d);
        }
        return out;
    }
    // Maps an event name to its file under /dev/shm, so tests can stat or chmod the object
    // directly.
    static std::string PathOf(const std::string& eventName) {
        return "/dev/shm" + CNamedEvent::ObjectName(eventName);
    }

    std::string m_prefix;
};

using TrovTest::Child;
using TrovTest::ExitCode;
using TrovTest::Pipe;

// One letter per wait outcome, so a child can report its result through a pipe as a single byte.
char WaitResult(EventWait r) {
    return r == EventWait::Signalled ? 'S' : r == EventWait::Timeout ? 'T' : 'F';
}

}  // namespace

// ObjectName drops a "Global\\" or "Local\\" namespace and puts the prefix, "u" and the effective
// user id in front. It writes '/' as %2F, '%' as %25 and \x01 as %01, leaving spaces as they are.
// An empty name after the namespace, or a 300-character name, gives an empty string.
TEST_F(IpcEvent, NamesOfObjects) {
    const std::string local = m_prefix + "u" + std::to_string(geteuid()) + "-";
    const struct {
        std::string name, expected;
    } cases[] = {
        {"Global\\TROV_EVENT_{9C5C}", local + "TROV_EVENT_{9C5C}"},
        {"Local\\Ev", local + "Ev"},
        {"Ev", local + "Ev"},
        {"a/b%c\x01 d", local + "a%2Fb%25c%01 d"},
        {"Global\\", ""},
        {std::string(300, 'x'), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(CNamedEvent::ObjectName(c.name), c.expected) << c.name;
    EXPECT_EQ(CShmObject::SetNamePrefix("no-slash"), 0);
    EXPECT_EQ(CShmObject::SetNamePrefix("/a/b"), 0);
    // Refused prefixes leave the one set in SetUp in place.
    EXPECT_EQ(CShmObject::NamePrefix(), m_prefix);
}

TEST_F(IpcEvent, ChildSetsParentWaits) {
    for (EventKind kind : {EventKind::AutoReset, EventKind::ManualReset}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const std::string name = "Ev" + std::to_string(static_cast<int>(kind));
        CNamedEvent ev;
        ASSERT_EQ(ev.Create(name, kind, false), 1);
        // Created unset (third argument false), so a non-blocking wait gives 0.
        EXPECT_EQ(ev.TryWait(), 0);
        const pid_t child = Child([&] {
            CNamedEvent mine;
            // The child gives exit code 0 only if it can open the event by name and set it.
            return mine.Open(name, kind) && mine.Set() ? 0 : 1;
        });
        EXPECT_EQ(ev.Wait(30000), EventWait::Signalled);
        EXPECT_EQ(ExitCode(child), 0);
        // An auto-reset event was taken by the wait; a manual-reset one stays set.
        EXPECT_EQ(ev.TryWait(), kind == EventKind::ManualReset ? 1 : 0);
    }
}

TEST_F(IpcEvent, AutoResetWakesOneWaiterPerSet) {
    CNamedEvent ev;
    ASSERT_EQ(ev.Create("Auto", EventKind::AutoReset, false), 1);
    // ready tells the parent a child has opened the event and is about to wait; result carries
    // each child's wait outcome back.
    Pipe ready, result;
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
        children.push_back(Child([&] {
            CNamedEvent mine;
            if (!mine.Open("Auto", EventKind::AutoReset)) return 1;
            ready.Put('R');
            result.Put(WaitResult(mine.Wait(30000)));
            return 0;
        }));
    }
    // The parent closes its write ends, so only the children's write ends stay open on both pipes.
    ready.CloseWrite();
    result.CloseWrite();
    // A child sends 'R' before it calls Wait, so Set may come before the wait. An auto-reset event
    // set with nobody waiting stays set until one wait takes it, so the test holds either way.
    ASSERT_EQ(ready.Get(), 'R');
    ASSERT_EQ(ready.Get(), 'R');
    ev.Set();
    EXPECT_EQ(result.Get(), 'S');
    // The second 'S' can only come after this Set when the first Set woke just one child.
    ev.Set();
    EXPECT_EQ(result.Get(), 'S');
    for (pid_t c : children) EXPECT_EQ(ExitCode(c), 0);
    // Had the first Set released both waiters, the second would still be pending.
    EXPECT_EQ(ev.TryWait(), 0);
}

TEST_F(IpcEvent, ManualResetWakesAllAndStaysSet) {
    CNamedEvent ev;
    ASSERT_EQ(ev.Create("Manual", EventKind::ManualReset, false), 1);
    Pipe ready, result;
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
        children.push_back(Child([&] {
            CNamedEvent mine;
            if (!mine.Open("Manual", EventKind::ManualReset)) return 1;
            ready.Put('R');
            result.Put(WaitResult(mine.Wait(30000)));
            return 0;
        }));
    }
    ready.CloseWrite();
    result.CloseWrite();
    ASSERT_EQ(ready.Get(), 'R');
    ASSERT_EQ(ready.Get(), 'R');
    ev.Set();
    EXPECT_EQ(result.Get(), 'S');
    EXPECT_EQ(result.Get(), 'S');
    for (pid_t c : children) EXPECT_EQ(ExitCode(c), 0);
    // A manual-reset event is not consumed by TryWait, so it keeps succeeding until Reset clears
    // it.
    EXPECT_EQ(ev.TryWait(), 1);
    EXPECT_EQ(ev.TryWait(), 1);
    ev.Reset();
    EXPECT_EQ(ev.TryWait(), 0);
}

// A child takes the event and ends without giving it back. A lock is taken over, also by a
// waiter that is already waiting when the holder ends (unreaped); a plain auto-reset event
// stays taken, as its take was a consumed signal.
TEST_F(IpcEvent, HolderThatEnded) {
    for (EventKind kind : {EventKind::AutoResetLock, EventKind::AutoReset}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const std::string name = "Held" + std::to_string(static_cast<int>(kind));
        CNamedEvent ev;
        // Created set (true), so the child's TryWait takes it and the child becomes the holder.
        ASSERT_EQ(ev.Create(name, kind, true), 1);
        Pipe taken, release;
        const pid_t child = Child([&] {
            CNamedEvent mine;
            if (!mine.Open(name, kind) || !mine.TryWait()) return 1;
            taken.Put('H');
            // The child closes its copy of release's write end, so its Get returns only when the
            // parent closes the last one.
            release.CloseWrite();
            release.Get();  // until the parent lets go
            return 0;
        });
        taken.CloseWrite();
        release.CloseRead();
        ASSERT_EQ(taken.Get(), 'H');
        EXPECT_EQ(ev.TryWait(), 0);  // a live holder keeps it
        // Closing the last write end ends the child's Get, and the child exits still holding the
        // event.
        release.CloseWrite();        // the child ends now
        if (kind == EventKind::AutoResetLock) {
            // The wait comes before ExitCode reaps the child, so the lock must be taken over from
            // a holder that has ended but is not yet reaped.
            EXPECT_EQ(ev.Wait(30000), EventWait::Signalled);
            EXPECT_EQ(ExitCode(child), 0);
            EXPECT_EQ(ev.TryWait(), 0);  // now held by us
            // Set gives the lock back, so the next TryWait takes it again and gives 1.
            ev.Set();
            EXPECT_EQ(ev.TryWait(), 1);
        } else {
            EXPECT_EQ(ExitCode(child), 0);
            // For a plain auto-reset event the child's take used up the signal, so its end leaves
            // nothing to take.
            EXPECT_EQ(ev.TryWait(), 0);
        }
    }
}

TEST_F(IpcEvent, StaleOrForeignObjectsAreReplacedWhenUnused) {
    // Makes an object under the event's shm name straight through shm_open, writes raw bytes into
    // it, sets its mode and returns the still-open descriptor, so the caller decides whether to
    // keep it open.
    const auto plant = [&](const std::string& name, const std::string& bytes, mode_t mode) {
        const std::string shm = CNamedEvent::ObjectName(name);
        const int fd = shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        EXPECT_EQ(fchmod(fd, mode), 0);
        return fd;
    };
    const struct {
        const char* what;
        std::string bytes;
        mode_t mode;
    } garbage[] = {
        {"empty", "", 0600},
        {"garbage of the header's size", std::string(32, 'x'), 0600},
        {"too large", std::string(4096, '\0'), 0600},
    };
    for (const auto& g : garbage) {
        SCOPED_TRACE(g.what);
        const std::string name = std::string("Stale-") + g.what;
        close(plant(name, g.bytes, g.mode));
        CNamedEvent ev;
        // Open refuses an object whose content is not a valid event.
        EXPECT_EQ(ev.Open(name, EventKind::AutoReset), 0);
        // Create, with the initial state set, replaces the unused object, so exactly one TryWait
        // then succeeds.
        ASSERT_EQ(ev.Create(name, EventKind::AutoReset, true), 1);
        EXPECT_EQ(ev.TryWait(), 1);
        EXPECT_EQ(ev.TryWait(), 0);
    }
    {
        SCOPED_TRACE("an event of another kind, and a world-writable one");
        CNamedEvent other;
        ASSERT_EQ(other.Create("Kind", EventKind::ManualReset, false), 1);
        other.Close();
        CNamedEvent writable;
        ASSERT_EQ(writable.Create("Writable", EventKind::AutoReset, false), 1);
        writable.Close();
        // Widening an event's mode to 0666 makes it count as foreign, as a ManualReset event
        // opened as AutoReset does.
        ASSERT_EQ(chmod(PathOf("Writable").c_str(), 0666), 0);
        for (const char* name : {"Kind", "Writable"}) {
            CNamedEvent ev;
            EXPECT_EQ(ev.Open(name, EventKind::AutoReset), 0) << name;
            ASSERT_EQ(ev.Create(name, EventKind::AutoReset, true), 1) << name;
            EXPECT_EQ(ev.TryWait(), 1) << name;
            struct stat st {};
            ASSERT_EQ(stat(PathOf(name).c_str(), &st), 0);
            // The replacement comes back with mode 0600, not the widened mode.
            EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
        }
    }
    {
        SCOPED_TRACE("garbage that a process holds is left alone");
        const int fd = plant("InUse", std::string(32, 'x'), 0600);
        // A shared flock on the planted object marks it as in use, so Create gives 0 without
        // replacing it. Once the descriptor is closed and the lock goes, Create succeeds.
        ASSERT_EQ(flock(fd, LOCK_SH), 0);
        CNamedEvent ev;
        EXPECT_EQ(ev.Create("InUse", EventKind::AutoReset, true), 0);
        close(fd);
        EXPECT_EQ(ev.Create("InUse", EventKind::AutoReset, true), 1);
    }
}

// A new holder of an existing event sees its state; an event nobody holds starts afresh.
TEST_F(IpcEvent, StateRestartsOnlyWhenUnused) {
    // b's Create joins a's existing event and sees it set, even though b asked for unset. After
    // both close, c starts afresh with its own unset state.
    CNamedEvent a, b, c;
    ASSERT_EQ(a.Create("Restart", EventKind::ManualReset, true), 1);
    ASSERT_EQ(b.Create("Restart", EventKind::ManualReset, false), 1);
    EXPECT_EQ(b.TryWait(), 1);
    a.Close();
    b.Close();
    ASSERT_EQ(c.Create("Restart", EventKind::ManualReset, false), 1);
    EXPECT_EQ(c.TryWait(), 0);
}

TEST_F(IpcEvent, AccessOfCreatedEvents) {
    // Looks for a group other than the effective one. Root may use any id. Others take the last
    // supplementary group that differs from the effective group, and keep the effective group when
    // none does.
    gid_t group = getegid();
    if (geteuid() == 0) {
        group = 4242;  // root may give any group
    } else {
        gid_t groups[64];
        const int n = getgroups(64, groups);
        for (int i = 0; i < n; ++i)
            if (groups[i] != group) group = groups[i];
    }
    // A umask of 0077 would strip the group bits from 0660 if Create relied on it; the result must
    // still be 0660. The old mask is restored at once.
    const mode_t oldMask = umask(0077);  // must not narrow the mode asked for
    CNamedEvent ev;
    const int created = ev.Create("Shared", EventKind::ManualReset, false, {0660, group});
    umask(oldMask);
    ASSERT_EQ(created, 1);
    struct stat st {};
    ASSERT_EQ(stat(PathOf("Shared").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_gid, group);

    // Modes that let others write (0662, 0666) or carry the set-user-id bit (04600) are refused,
    // and no object is left behind.
    for (mode_t refused : {0662, 0666, 04600}) {
        CNamedEvent bad;
        EXPECT_EQ(bad.Create("Refused", EventKind::AutoReset, false, {refused, group}), 0)
            << std::oct << refused;
        EXPECT_NE(stat(PathOf("Refused").c_str(), &st), 0);
    }
}

TEST_F(IpcEvent, WaitsEndAtTheirLimitWithoutSpinning) {
    CNamedEvent ev;
    // A failed Open leaves ev unopened, so Wait gives Failed rather than Timeout.
    EXPECT_EQ(ev.Open("Missing", EventKind::AutoReset), 0);
    EXPECT_EQ(ev.Wait(0), EventWait::Failed);  // not open
    ASSERT_EQ(ev.Create("Quiet", EventKind::AutoReset, false), 1);
    EXPECT_EQ(ev.Wait(0), EventWait::Timeout);
    rusage before {}, after {};
    // Counts voluntary context switches of this thread only, around a 300 ms wait.
    getrusage(RUSAGE_THREAD, &before);
    EXPECT_EQ(ev.Wait(300), EventWait::Timeout);
    getrusage(RUSAGE_THREAD, &after);
    // One blocking wait: a loop of sleeps would give up the processor many times.
    EXPECT_LE(after.ru_nvcsw - before.ru_nvcsw, 3);
}
