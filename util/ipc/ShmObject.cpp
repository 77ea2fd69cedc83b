// Named POSIX shared-memory objects: names, atomic creation, checks and replacement of stale
// or foreign objects, mapping.
#include "util/ipc/ShmObject.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "util/log/Logger.h"

namespace TrovUtil {

namespace {

// Where the C library keeps shm objects; link(2) and rename(2) publish new ones there.
constexpr const char* kShmDir = "/dev/shm";
// Room left in a file name (255 bytes) for the temporary suffix of a new object.
constexpr size_t kMaxNameLength = 200;
// How often Acquire starts over when the object changes under it (another process created
// or replaced it at the same moment).
constexpr int kAttempts = 8;
// How long an opener waits for another process that replaces an object (it holds it
// exclusively only while it links the new one), looking every kLockPollMs.
constexpr int64_t kLockWaitMs = 2000;
constexpr int64_t kLockPollMs = 10;

std::mutex g_prefixLock;
std::string g_prefix = "/quillora-";

std::string PathOf(const std::string& shmName) { return kShmDir + shmName; }

bool SameObject(int fd, const std::string& shmName) {
    struct stat byFd {}, byName {};
    if (fstat(fd, &byFd) != 0 || stat(PathOf(shmName).c_str(), &byName) != 0) return false;
    return byFd.st_dev == byName.st_dev && byFd.st_ino == byName.st_ino;
}

// A shared lock within kLockWaitMs: nobody else's lock is waited for without a limit.
bool WaitSharedLock(int fd) {
    for (int64_t waited = 0; waited < kLockWaitMs; waited += kLockPollMs) {
        if (flock(fd, LOCK_SH | LOCK_NB) == 0) return true;
        usleep(static_cast<useconds_t>(kLockPollMs * 1000));
    }
    return flock(fd, LOCK_SH | LOCK_NB) == 0;
}

}  // namespace

std::string CShmObject::ObjectName(std::string_view name) {
    // Every object belongs to one user: "Global\\" names are per user too.
    if (name.starts_with("Global\\"))
        name.remove_prefix(7);
    else if (name.starts_with("Local\\"))
        name.remove_prefix(6);
    if (name.empty()) return std::string();
    std::string out = NamePrefix() + "u" + std::to_string(geteuid()) + "-";
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '/' || c == '%') {
            char esc[4];
            std::snprintf(esc, sizeof esc, "%%%02X", u);
            out += esc;
        } else {
            out += c;
        }
    }
    if (out.size() > kMaxNameLength) return std::string();
    return out;
}

int CShmObject::SetNamePrefix(const std::string& prefix) {
    if (prefix.size() < 2 || prefix[0] != '/' || prefix.find('/', 1) != std::string::npos ||
        prefix.size() > kMaxNameLength / 2) {
        TROV_LOG_ERROR("shm name prefix \"%s\" refused", prefix.c_str());
        return 0;
    }
    std::lock_guard<std::mutex> guard(g_prefixLock);
    g_prefix = prefix;
    return 1;
}

std::string CShmObject::NamePrefix() {
    std::lock_guard<std::mutex> guard(g_prefixLock);
    return g_prefix;
}

bool CShmObject::AccessAllowed(const ShmAccess& access) {
    return (access.mode & ~static_cast<mode_t>(0777)) == 0 && (access.mode & S_IWOTH) == 0;
}

void CShmObject::Close() {
    if (m_pData) munmap(m_pData, m_uSize);
    if (m_fd >= 0) close(m_fd);
    m_pData = nullptr;
    m_uSize = 0;
    m_fd = -1;
}

CShmObject::Judgement CShmObject::Judge(int fd, const std::string& shmName, size_t size,
                                        bool exactSize, const CheckFn& check, void*& mapped) {
    mapped = nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        TROV_LOG_ERROR("shm \"%s\": fstat failed (errno %d)", shmName.c_str(), errno);
        return Judgement::Failed;
    }
    const char* why = nullptr;
    if (!S_ISREG(st.st_mode))
        why = "not a regular object";
    else if (st.st_uid != geteuid())
        why = "owned by another user";
    else if (st.st_mode & S_IWOTH)
        why = "world-writable";
    else if (static_cast<uint64_t>(st.st_size) < size ||
             (exactSize && static_cast<uint64_t>(st.st_size) != size))
        why = "of the wrong size";
    if (why) {
        TROV_LOG_ERROR("shm \"%s\" is %s (uid %u, mode %o, %lld bytes)", shmName.c_str(), why,
                       static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777),
                       static_cast<long long>(st.st_size));
        return Judgement::Bad;
    }
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        TROV_LOG_ERROR("shm \"%s\": mmap of %zu bytes failed (errno %d)", shmName.c_str(), size,
                       errno);
        return Judgement::Failed;
    }
    if (check && !check(p)) {
        TROV_LOG_ERROR("shm \"%s\" holds something else (stale or foreign)", shmName.c_str());
        munmap(p, size);
        return Judgement::Bad;
    }
    mapped = p;
    return Judgement::Good;
}

// Makes a new object under a temporary name and links it as shmName (or, with replace,
// renames it over the object now there). Opened: the name was taken meanwhile.
CShmObject::Result CShmObject::Publish(const std::string& shmName, size_t size,
                                       const ShmAccess& access, const FillFn& fill,
                                       bool replace) {
    static std::atomic<unsigned> s_counter{0};
    const std::string tmp = shmName + ".new-" + std::to_string(getpid()) + "-" +
                            std::to_string(s_counter.fetch_add(1));
    const int fd = shm_open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        TROV_LOG_ERROR("shm \"%s\": cannot create (errno %d)", tmp.c_str(), errno);
        return Result::Failed;
    }
    void* p = MAP_FAILED;
    const char* step = nullptr;
    if (access.group != static_cast<gid_t>(-1) && fchown(fd, static_cast<uid_t>(-1), access.group))
        step = "fchown";
    else if (fchmod(fd, access.mode))
        step = "fchmod";
    else if (ftruncate(fd, static_cast<off_t>(size)))
        step = "ftruncate";
    else if ((p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) == MAP_FAILED)
        step = "mmap";
    else if (flock(fd, LOCK_SH))
        step = "flock";
    if (!step) {
        if (fill) fill(p);
        const std::string from = PathOf(tmp), to = PathOf(shmName);
        if ((replace ? rename(from.c_str(), to.c_str()) : link(from.c_str(), to.c_str())) != 0)
            step = replace ? "rename" : "link";
    }
    const int err = errno;
    // The temporary name goes, except after a rename that moved it into place.
    if (step || !replace) shm_unlink(tmp.c_str());
    if (step) {
        if (p != MAP_FAILED) munmap(p, size);
        close(fd);
        if (!replace && err == EEXIST && std::strcmp(step, "link") == 0) return Result::Opened;
        TROV_LOG_ERROR("shm \"%s\": %s failed (errno %d)", shmName.c_str(), step, err);
        return Result::Failed;
    }
    m_fd = fd;
    m_pData = p;
    m_uSize = size;
    return Result::Created;
}

CShmObject::Result CShmObject::Acquire(const std::string& shmName, size_t size, bool exactSize,
                                       bool create, const ShmAccess& access,
                                       const CheckFn& check, const FillFn& fill,
                                       bool refillUnused) {
    Close();
    if (shmName.empty() || size == 0) {
        TROV_LOG_ERROR("shm: empty name or size");
        return Result::Failed;
    }
    if (create && !AccessAllowed(access)) {
        TROV_LOG_ERROR("shm \"%s\": mode %o refused (never world-writable)", shmName.c_str(),
                       static_cast<unsigned>(access.mode));
        return Result::Failed;
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int fd = shm_open(shmName.c_str(), O_RDWR | O_CLOEXEC, 0);
        if (fd < 0) {
            if (errno != ENOENT) {
                TROV_LOG_ERROR("shm \"%s\": cannot open (errno %d)", shmName.c_str(), errno);
                return errno == EACCES ? Result::Refused : Result::Failed;
            }
            if (!create) return Result::Missing;
            const Result r = Publish(shmName, size, access, fill, false);
            if (r == Result::Opened) continue;  // created by another process meanwhile
            return r;
        }
        void* mapped = nullptr;
        const Judgement j = Judge(fd, shmName, size, exactSize, check, mapped);
        if (j == Judgement::Failed) {
            close(fd);
            return Result::Failed;
        }
        if (j == Judgement::Good) {
            if (create && refillUnused && flock(fd, LOCK_EX | LOCK_NB) == 0) {
                std::memset(mapped, 0, size);  // left over by processes that ended
                if (fill) fill(mapped);
            }
            if (flock(fd, LOCK_SH) != 0) {
                TROV_LOG_ERROR("shm \"%s\": flock failed (errno %d)", shmName.c_str(), errno);
                munmap(mapped, size);
                close(fd);
                return Result::Failed;
            }
            m_fd = fd;
            m_pData = mapped;
            m_uSize = size;
            return Result::Opened;
        }
        if (!create) {
            close(fd);
            return Result::Refused;
        }
        // Stale or foreign, and we create: replace it, but only while nobody holds it.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Held shared by its users, or exclusively by another process replacing it now.
            if (flock(fd, LOCK_SH | LOCK_NB) != 0 && !WaitSharedLock(fd)) {
                close(fd);
                TROV_LOG_ERROR("shm \"%s\" stays locked by another process", shmName.c_str());
                return Result::Refused;
            }
            const bool same = SameObject(fd, shmName);
            close(fd);
            if (!same) continue;
            TROV_LOG_ERROR("shm \"%s\" is in use by another process; not replaced",
                           shmName.c_str());
            return Result::Refused;
        }
        if (!SameObject(fd, shmName)) {
            close(fd);
            continue;
        }
        TROV_LOG_INFO("shm \"%s\": replacing a stale or foreign object", shmName.c_str());
        const Result r = Publish(shmName, size, access, fill, true);
        close(fd);
        return r;
    }
    TROV_LOG_ERROR("shm \"%s\" kept changing; gave up", shmName.c_str());
    return Result::Failed;
}

}  // namespace TrovUtil
