// Named events on a process-shared futex word.
#include "util/ipc/NamedEvent.h"

#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fstream>
#include <string>

#include "util/log/Logger.h"

namespace TrovUtil {

namespace {

// The layout of an event's shared object. Little-endian, 32 bytes.
struct EventShared {
    uint32_t magic;    // kMagic
    uint16_t version;  // kVersion
    uint16_t kind;     // EventKind
    uint32_t size;     // sizeof(EventShared)
    uint32_t state;    // the futex word
    uint32_t reserved[4];
};
// The fields add up to 4 + 2 + 2 + 4 + 4 + 16 = 32 bytes, so the futex word lies at offset 12 for
// every process that maps the object.
static_assert(sizeof(EventShared) == 32);

constexpr uint32_t kMagic = 0x31564551;  // "QEV1"
constexpr uint16_t kVersion = 1;
constexpr uint32_t kSignalled = 0x80000000u;  // above every process id (at most 2^22)

int64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // A monotonic clock in milliseconds, so deadlines do not move when the wall clock is changed.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Converts an absolute millisecond time into a timespec. FUTEX_WAIT_BITSET without
// FUTEX_CLOCK_REALTIME takes an absolute CLOCK_MONOTONIC time, which matches NowMs.
timespec AtMs(int64_t ms) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ms / 1000);
    ts.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
    return ts;
}

// Whether the bytes are the header of one of our events of that kind.
bool IsOurs(const void* data, EventKind kind) {
    const auto* e = static_cast<const EventShared*>(data);
    return e->magic == kMagic && e->version == kVersion &&
           e->kind == static_cast<uint16_t>(kind) && e->size == sizeof(EventShared);
}

// Blocks while *word == expected, until woken or the absolute CLOCK_MONOTONIC time `until`.
long FutexWait(uint32_t* word, uint32_t expected, const timespec* until) {
    // Returns 0 when woken. Otherwise it returns -1 with errno: EAGAIN when the word no longer
    // equals expected, ETIMEDOUT at the deadline, or EINTR. A null until waits without a limit.
    return syscall(SYS_futex, word, FUTEX_WAIT_BITSET, expected, until, nullptr,
                   FUTEX_BITSET_MATCH_ANY);
}

long FutexWake(uint32_t* word, int count) {
    return syscall(SYS_futex, word, FUTEX_WAKE, count, nullptr, nullptr, 0);
}

// Whether the process is gone: no such process, or one that has ended and not been reaped.
bool ProcessEnded(uint32_t pid) {
    if (static_cast<pid_t>(pid) == getpid()) return false;
    // EPERM from kill means the process exists but cannot be signalled, so the check then falls
    // through to its /proc state.
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;  // cannot tell: assume it lives
    // The command name in the stat line may itself contain ')' or spaces, so the state letter is
    // read two characters after the last ')'.
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    const char state = line[close + 2];
    return state == 'Z' || state == 'X';
}

}  // namespace

uint32_t* CNamedEvent::Word() const {
    return &static_cast<EventShared*>(m_shm.Data())->state;
}

int CNamedEvent::Create(const std::string& name, EventKind kind, bool initiallySet,
                        const ShmAccess& access) {
    Close();
    const std::string shmName = CShmObject::ObjectName(name);
    if (shmName.empty()) {
        TROV_LOG_ERROR("event \"%s\": unusable name", name.c_str());
        return 0;
    }
    const auto check = [kind](const void* data) { return IsOurs(data, kind); };
    const auto fill = [kind, initiallySet](void* data) {
        auto* e = static_cast<EventShared*>(data);
        e->version = kVersion;
        e->kind = static_cast<uint16_t>(kind);
        e->size = sizeof(EventShared);
        e->state = initiallySet ? kSignalled : 0;
        e->magic = kMagic;
    };
    const auto r = m_shm.Acquire(shmName, sizeof(EventShared), true, true, access, check, fill,
                                 true);
    // Both results are accepted: Create joins an event that already exists with a matching header
    // as well as making a new one.
    if (r != CShmObject::Result::Opened && r != CShmObject::Result::Created) {
        TROV_LOG_ERROR("event \"%s\" not created", name.c_str());
        return 0;
    }
    m_kind = kind;
    m_strName = name;
    return 1;
}

int CNamedEvent::Open(const std::string& name, EventKind kind) {
    Close();
    const std::string shmName = CShmObject::ObjectName(name);
    if (shmName.empty()) {
        TROV_LOG_ERROR("event \"%s\": unusable name", name.c_str());
        return 0;
    }
    const auto check = [kind](const void* data) { return IsOurs(data, kind); };
    const auto r = m_shm.Acquire(shmName, sizeof(EventShared), true, false, ShmAccess(), check,
                                 nullptr, false);
    // Open does not create, so only Opened counts as success. Missing is logged apart from a
    // refusal.
    if (r != CShmObject::Result::Opened) {
        TROV_LOG_ERROR("event \"%s\" not opened (%s)", name.c_str(),
                       r == CShmObject::Result::Missing ? "it does not exist" : "refused");
        return 0;
    }
    m_kind = kind;
    m_strName = name;
    return 1;
}

void CNamedEvent::Close() {
    m_shm.Close();
    m_strName.clear();
}

int CNamedEvent::Set() {
    if (!IsOpen()) {
        TROV_LOG_ERROR("event Set: not open");
        return 0;
    }
    std::atomic_ref<uint32_t>(*Word()).store(kSignalled, std::memory_order_release);
    // A manual-reset event wakes every waiter, since all of them may pass. An auto-reset event
    // wakes one waiter, since only one can take it.
    FutexWake(Word(), m_kind == EventKind::ManualReset ? INT_MAX : 1);
    return 1;
}

int CNamedEvent::Reset() {
    if (!IsOpen()) {
        TROV_LOG_ERROR("event Reset: not open");
        return 0;
    }
    // A taken auto-reset event is not signalled already; it keeps its holder.
    uint32_t expected = kSignalled;
    // The word goes to 0 only from kSignalled. A word that holds a taker's process id is left as
    // it is.
    if (std::atomic_ref<uint32_t>(*Word()).compare_exchange_strong(expected, 0,
                                                                   std::memory_order_acq_rel))
        FutexWake(Word(), INT_MAX);  // those waiting for the reset (WaitReset)
    return 1;
}

// Manual-reset events pass without changing the word. Auto-reset events swap kSignalled for the
// caller's process id, and a failed weak exchange reloads v and tries again. On a false return,
// seen holds the word for FutexWait to compare against.
bool CNamedEvent::TryTake(uint32_t& seen) {
    std::atomic_ref<uint32_t> word(*Word());
    uint32_t v = word.load(std::memory_order_acquire);
    const auto me = static_cast<uint32_t>(getpid());
    for (;;) {
        if (v == kSignalled) {
            if (m_kind == EventKind::ManualReset) return true;
            if (word.compare_exchange_weak(v, me, std::memory_order_acq_rel)) return true;
            continue;
        }
        // A lock word of 4321 whose process has ended is swapped for our id. If another process
        // changes the word first, the exchange fails and the loop looks again at the new value.
        if (m_kind == EventKind::AutoResetLock && v != 0 && ProcessEnded(v)) {
            const uint32_t dead = v;
            if (word.compare_exchange_strong(v, me, std::memory_order_acq_rel)) {
                TROV_LOG_INFO("event \"%s\": holder %u has ended; taken over", m_strName.c_str(),
                              dead);
                return true;
            }
            continue;
        }
        seen = v;
        return false;
    }
}

int CNamedEvent::TryWait() {
    if (!IsOpen()) {
        TROV_LOG_ERROR("event TryWait: not open");
        return 0;
    }
    uint32_t seen = 0;
    return TryTake(seen) ? 1 : 0;
}

EventWait CNamedEvent::Wait(int64_t timeoutMs) {
    if (!IsOpen()) {
        TROV_LOG_ERROR("event Wait: not open");
        return EventWait::Failed;
    }
    // A negative timeout means no deadline. With timeoutMs 5000 at NowMs 1000, the deadline is
    // 6000.
    const int64_t deadline = timeoutMs >= 0 ? NowMs() + timeoutMs : -1;
    for (;;) {
        uint32_t seen = 0;
        if (TryTake(seen)) return EventWait::Signalled;
        const int64_t now = NowMs();
        if (deadline >= 0 && now >= deadline) return EventWait::Timeout;
        int64_t until = deadline;
        // Held by another process that may die: look again now and then, nobody wakes us then.
        if (m_kind == EventKind::AutoResetLock && seen != 0 &&
            seen != static_cast<uint32_t>(getpid()) &&
            (until < 0 || until > now + kHolderCheckMs))
            until = now + kHolderCheckMs;
        // The wait returns at once with EAGAIN if the word has already moved away from seen since
        // TryTake, so a Set between the two is not missed.
        const timespec ts = AtMs(until);
        if (FutexWait(Word(), seen, until >= 0 ? &ts : nullptr) != 0 && errno != ETIMEDOUT &&
            errno != EAGAIN && errno != EINTR) {
            TROV_LOG_ERROR("event \"%s\": futex wait failed (errno %d)", m_strName.c_str(), errno);
            return EventWait::Failed;
        }
    }
}

EventWait CNamedEvent::WaitReset(int64_t timeoutMs) {
    if (!IsOpen()) {
        TROV_LOG_ERROR("event WaitReset: not open");
        return EventWait::Failed;
    }
    const int64_t deadline = timeoutMs >= 0 ? NowMs() + timeoutMs : -1;
    for (;;) {
        // Any word other than kSignalled counts as reset: either Reset stored 0, or an auto-reset
        // taker stored its process id.
        const uint32_t v = std::atomic_ref<uint32_t>(*Word()).load(std::memory_order_acquire);
        if (v != kSignalled)
            return EventWait::Signalled;
        if (deadline >= 0 && NowMs() >= deadline)
            return EventWait::Timeout;
        const timespec ts = AtMs(deadline);
        // Reset wakes every waiter; a taker of an auto-reset event changes the word, and a
        // Set/Wait wake-up that is not for us just leads to a new look.
        if (FutexWait(Word(), kSignalled, deadline >= 0 ? &ts : nullptr) != 0 &&
            errno != ETIMEDOUT && errno != EAGAIN && errno != EINTR) {
            TROV_LOG_ERROR("event \"%s\": futex wait failed (errno %d)", m_strName.c_str(), errno);
            return EventWait::Failed;
        }
    }
}

}  // namespace TrovUtil
