// Atomic whole-file writes (see AtomicFile.h).
#include "util/fs/AtomicFile.h"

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

std::shared_ptr<const WriteHook> CurrentHook() {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    return g_hook;
}

// Bytes FailAfterBytes let through for the current WriteFileAtomic call of this thread
// (reset when each call starts).
thread_local size_t t_bytesThisFile = 0;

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
    g_hook = hook ? std::make_shared<const WriteHook>(std::move(hook)) : nullptr;
}

WriteHook FailAfterBytes(size_t n, int err) {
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
    if (target.empty() || name.empty() || name == "." || name == "..") {
        TROV_LOG_ERROR("atomic write refused for \"%s\"", Printable(path).c_str());
        return ERROR_INVALID_NAME;
    }
    // Keep the temporary name inside NAME_MAX (255) whatever the target's length.
    std::string base = name.size() > 200 ? name.substr(0, 200) : name;
    std::string temp = JoinPath(folder, "." + base + ".tmp-XXXXXX");

    UniqueFd fd(mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) {
        const uint32_t code = ErrnoToWinErrorForPath(errno, target);
        TROV_LOG_ERROR("atomic write: cannot create a temporary file for \"%s\" (errno %d)",
                       Printable(target).c_str(), errno);
        return code;
    }
    const auto hook = CurrentHook();
    t_bytesThisFile = 0;
    uint32_t code = ERROR_SUCCESS;
    if (fchmod(fd.get(), mode) != 0) code = ErrnoToWinError(errno);
    if (code == ERROR_SUCCESS) code = WriteAll(fd.get(), data, hook.get());
    if (code == ERROR_SUCCESS && fsync(fd.get()) != 0) code = ErrnoToWinError(errno);
    if (code == ERROR_SUCCESS && fd.close() != 0) code = ErrnoToWinError(errno);
    if (code == ERROR_SUCCESS && rename(temp.c_str(), target.c_str()) != 0) {
        code = ErrnoToWinErrorForPath(errno, target);
    }
    if (code != ERROR_SUCCESS) {
        const int saved = errno;
        fd.reset();
        unlink(temp.c_str());
        TROV_LOG_ERROR("atomic write of \"%s\" failed: code %u (errno %d); old file kept",
                       Printable(target).c_str(), code, saved);
        return code;
    }
    // Make the rename itself durable. Some file systems refuse fsync on a folder: not an error.
    UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir && fsync(dir.get()) != 0 && errno != EINVAL && errno != EROFS) {
        TROV_LOG_ERROR("atomic write: fsync of folder \"%s\" failed (errno %d)",
                       Printable(folder).c_str(), errno);
    }
    return ERROR_SUCCESS;
}

}  // namespace TrovUtil::Fs
