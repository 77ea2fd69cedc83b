// Atomic whole-file writes (see AtomicFile.h).
#include "util/fs/AtomicFile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "util/fs/FsPath.h"
#include "util/fs/UniqueFd.h"
#include "util/fs/WinError.h"
#include "util/log/Logger.h"

namespace TrovUtil::Fs {

namespace {

std::mutex g_hookMutex;
std::shared_ptr<const WriteHook> g_hook;

// Copies the pointer under the mutex, so the caller's shared_ptr keeps that hook alive for its
// whole save even if another thread replaces the hook meanwhile.
std::shared_ptr<const WriteHook> CurrentHook() {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    return g_hook;
}

// Bytes FailAfterBytes let through for the current WriteFileAtomic call of this thread
// (reset when each call starts).
thread_local size_t t_bytesThisFile = 0;

// Loops because one write may take fewer bytes than asked. EINTR is retried, any other error
// becomes a Windows code, and a write that takes 0 bytes is treated as a full disk so the loop
// cannot spin forever. Example: 10 bytes written as 4 and then 6 finish in two rounds.
uint32_t WriteAll(int fd, std::string_view data, const WriteHook* hook) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = hook ? (*hook)(fd, data.data() + done, data.size() - done)
                               : ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ErrnoToWinError(errno);
        }
        if (n == 0) return ERROR_DISK_FULL;
        done += static_cast<size_t>(n);
    }
    return ERROR_SUCCESS;
}

}  // namespace

void SetAtomicWriteHook(WriteHook hook) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    // An empty function stores null, which makes WriteAll call ::write directly.
    g_hook = hook ? std::make_shared<const WriteHook>(std::move(hook)) : nullptr;
}

WriteHook FailAfterBytes(size_t n, int err) {
    // Counts through the thread-local t_bytesThisFile, which WriteFileAtomic resets. Example: n =
    // 5 and an 8-byte write gives allowed = 5 and writes 5. The next call finds 5 >= 5 and fails
    // with err, which WriteAll turns into a Windows code.
    return [n, err](int fd, const void* buf, size_t count) -> ssize_t {
        if (t_bytesThisFile >= n) {
            errno = err;
            return -1;
        }
        const size_t allowed = std::min(count, n - t_bytesThisFile);
        const ssize_t w = ::write(fd, buf, allowed);
        if (w > 0) t_bytesThisFile += static_cast<size_t>(w);
        return w;
    };
}

uint32_t WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
    const std::string target = StripOneTrailingSlash(path);
    std::string folder, name;
    SplitParent(target, folder, name);
    // A path with no last component, or one that is "." or "..", is refused before any file is
    // created.
    if (target.empty() || name.empty() || name == "." || name == "..") {
        TROV_LOG_ERROR("atomic write refused for \"%s\"", Printable(path).c_str());
        return ERROR_INVALID_NAME;
    }
    // Keep the temporary name inside NAME_MAX (255) whatever the target's length.
    std::string base = name.size() > 200 ? name.substr(0, 200) : name;
    // The temporary file is made in the target's own folder so rename replaces the target within
    // one file system. A 200-byte base gives a 212-byte temporary name.
    std::string temp = JoinPath(folder, "." + base + ".tmp-XXXXXX");

    // mkostemp rewrites the XXXXXX inside temp, so temp then holds the real name used by rename
    // and unlink below.
    UniqueFd fd(mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) {
        const uint32_t code = ErrnoToWinErrorForPath(errno, target);
        TROV_LOG_ERROR("atomic write: cannot create a temporary file for \"%s\" (%s)",
                       Printable(target).c_str(), ErrnoText(errno).c_str());
        return code;
    }
    const auto hook = CurrentHook();
    // Reset before the first write so FailAfterBytes counts this file's bytes only.
    t_bytesThisFile = 0;
    // Each step runs only while every earlier step succeeded, so code keeps the first failure.
    // fsync comes before rename so the new name never points at data that is not yet on disk.
    uint32_t code = ERROR_SUCCESS;
    // fchmod sets the mode exactly; the umask does not apply to it.
    if (fchmod(fd.get(), mode) != 0) code = ErrnoToWinError(errno);
    if (code == ERROR_SUCCESS) code = WriteAll(fd.get(), data, hook.get());
    if (code == ERROR_SUCCESS && fsync(fd.get()) != 0) code = ErrnoToWinError(errno);
    // close is checked too, since it can report a write error that was deferred.
    if (code == ERROR_SUCCESS && fd.close() != 0) code = ErrnoToWinError(errno);
    if (code == ERROR_SUCCESS && rename(temp.c_str(), target.c_str()) != 0) {
        code = ErrnoToWinErrorForPath(errno, target);
    }
    if (code != ERROR_SUCCESS) {
        // errno is saved because releasing the descriptor and unlinking may overwrite it before
        // the log line.
        const int saved = errno;
        fd.reset();
        // The target is untouched here: the rename either never ran or failed, so only the
        // temporary file goes.
        unlink(temp.c_str());
        TROV_LOG_ERROR("atomic write of \"%s\" failed: %s (%s); old file kept",
                       Printable(target).c_str(), CodeText(code).c_str(), ErrnoText(saved).c_str());
        return code;
    }
    // Make the rename itself durable. Some file systems refuse fsync on a folder: not an error.
    UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir && fsync(dir.get()) != 0 && errno != EINVAL && errno != EROFS) {
        TROV_LOG_ERROR("atomic write: fsync of folder \"%s\" failed (%s)",
                       Printable(folder).c_str(), ErrnoText(errno).c_str());
    }
    return ERROR_SUCCESS;
}

bool IsAtomicTempName(std::string_view name) {
    constexpr std::string_view kMark = ".tmp-";
    constexpr size_t kRandom = 6;  // mkostemp's XXXXXX
    // The minimum length is 13: a dot, one name character, ".tmp-" and six random characters, as
    // in ".a.tmp-Ab3x9Z".
    if (name.size() < 1 + 1 + kMark.size() + kRandom || name.front() != '.')
        return false;
    // Example: ".cfg.tmp-a1B2c3" has size 15, so mark = 15 - 6 - 5 = 4 and substr(4, 5) is
    // ".tmp-".
    const size_t mark = name.size() - kRandom - kMark.size();
    if (name.substr(mark, kMark.size()) != kMark)
        return false;
    for (char c : name.substr(mark + kMark.size())) {
        const bool alnum =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum)
            return false;
    }
    return true;
}

size_t RemoveStaleTempFiles(const std::string& folder,
                            std::optional<std::chrono::system_clock::time_point> modifiedBefore) {
    UniqueFd dirFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd) {
        // A missing folder is not an error: it returns 0 without logging.
        if (errno != ENOENT)
            TROV_LOG_ERROR("stale temporary files: folder \"%s\" not opened (%s)",
                           Printable(folder).c_str(), ErrnoText(errno).c_str());
        return 0;
    }
    // The listing reads a duplicate descriptor because closedir closes the descriptor it owns,
    // while dirFd is still needed for fstatat, unlinkat and fsync. If fcntl fails, fdopendir gets
    // -1 and fails, which is logged below.
    DIR* dir = fdopendir(fcntl(dirFd.get(), F_DUPFD_CLOEXEC, 0));
    if (dir == nullptr) {
        TROV_LOG_ERROR("stale temporary files: folder \"%s\" not read (%s)",
                       Printable(folder).c_str(), ErrnoText(errno).c_str());
        return 0;
    }
    size_t removed = 0;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (!IsAtomicTempName(name))
            continue;
        struct stat st {};
        // Not following links means a link or folder with a matching name fails S_ISREG and is
        // left alone.
        if (fstatat(dirFd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        if (modifiedBefore) {
            const auto mtime = std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::seconds(st.st_mtim.tv_sec) +
                    std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
            // A file changed exactly at the cutoff or later is kept.
            if (mtime >= *modifiedBefore)
                continue;
        }
        // A file that cannot be removed is logged and not counted, and the scan goes on.
        if (unlinkat(dirFd.get(), name.c_str(), 0) != 0) {
            TROV_LOG_ERROR("stale temporary file \"%s/%s\" not removed (%s)",
                           Printable(folder).c_str(), Printable(name).c_str(),
                           ErrnoText(errno).c_str());
            continue;
        }
        ++removed;
    }
    closedir(dir);
    if (removed > 0) {
        TROV_LOG_INFO("%zu stale temporary file(s) of interrupted saves removed from \"%s\"",
                      removed, Printable(folder).c_str());
        // The folder is synced only when something was removed, to make those unlinks durable.
        if (fsync(dirFd.get()) != 0 && errno != EINVAL && errno != EROFS)
            TROV_LOG_ERROR("stale temporary files: fsync of \"%s\" failed (%s)",
                           Printable(folder).c_str(), ErrnoText(errno).c_str());
    }
    return removed;
}

}  // namespace TrovUtil::Fs
