// flock-based sharing modes (see Sharing.h).
#include "util/fs/Sharing.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/fs/FsPath.h"
#include "util/fs/WinError.h"
#include "util/log/Logger.h"

namespace TrovUtil::Fs {

// LOCK_NB makes a conflicting lock fail at once instead of waiting; an interrupted call is
// retried.
uint32_t LockNoWait(int fd, ShareMode share) {
    const int op = (share == ShareMode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    while (flock(fd, op) != 0) {
        if (errno == EINTR) continue;
        return ErrnoToWinError(errno);  // EWOULDBLOCK -> 32
    }
    return ERROR_SUCCESS;
}

uint32_t OpenWithSharing(const std::string& path, int flags, mode_t mode, ShareMode share,
                         UniqueFd& out) {
    // For example, O_RDWR|O_CREAT gives access O_RDWR, so writing is true.
    const int access = flags & O_ACCMODE;
    const bool writing = access == O_WRONLY || access == O_RDWR;
    if (writing) {
        // Root ignores mode bits; the read-only attribute must still refuse the write.
        struct stat st {};
        // Only an existing regular file is checked; a missing path goes on to open, which may
        // create it.
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) {
            TROV_LOG_ERROR("open for writing refused: \"%s\" is read-only",
                           Printable(path).c_str());
            return ERROR_ACCESS_DENIED;
        }
    }
    const bool truncate = (flags & O_TRUNC) != 0;
    // O_TRUNC is held back until the lock is taken, so a file in use elsewhere is refused without
    // losing its content.
    UniqueFd fd(open(path.c_str(), (flags & ~O_TRUNC) | O_CLOEXEC, mode));
    if (!fd) return ErrnoToWinErrorForPath(errno, path);
    if (const uint32_t code = LockNoWait(fd.get(), share); code != ERROR_SUCCESS) {
        TROV_LOG_ERROR("open of \"%s\" refused: in use (%s)", Printable(path).c_str(),
                       Fs::CodeText(code).c_str());
        return code;
    }
    // out is set only on full success; on any earlier return, fd closes the descriptor.
    if (truncate && writing && ftruncate(fd.get(), 0) != 0) return ErrnoToWinError(errno);
    out = std::move(fd);
    return ERROR_SUCCESS;
}

uint32_t CheckNotInUseAt(int dirfd, const char* name) {
    struct stat st {};
    if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        return ERROR_SUCCESS;  // nothing to check; the operation itself reports the error
    }
    // Read-only is tried first and then write-only, so a file we can open either way can be
    // probed.
    UniqueFd fd(openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) fd.reset(openat(dirfd, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return ERROR_SUCCESS;  // unreadable to us: cannot hold our lock either way
    // The exclusive probe conflicts with any lock held elsewhere and is released when fd closes on
    // return; lock errors other than a sharing violation count as not in use.
    const uint32_t code = LockNoWait(fd.get(), ShareMode::NotShared);
    return code == ERROR_SHARING_VIOLATION ? code : ERROR_SUCCESS;
}

uint32_t CheckNotInUse(const std::string& path) {
    // A relative path is resolved against the working folder.
    return CheckNotInUseAt(AT_FDCWD, path.c_str());
}

}  // namespace TrovUtil::Fs
