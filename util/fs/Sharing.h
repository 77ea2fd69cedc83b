// Sharing modes of our opens (who else may open a file while we hold it), on flock(2):
//   shared      an open that lets others read and write too: LOCK_SH|LOCK_NB right after open
//   not shared  an open that nobody else may hold: LOCK_EX|LOCK_NB
//   delete / rename first try LOCK_EX|LOCK_NB on the file (CheckNotInUse) and fail while
//   another open holds a lock.
// Every conflict (EWOULDBLOCK) is a sharing violation (32). flock locks belong to the open
// file description, so two opens in the same process conflict as two processes do.
// Locks are advisory: they bind the system's own opens, not other programs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "util/fs/UniqueFd.h"

namespace TrovUtil::Fs {

enum class ShareMode {
    Shared,     // LOCK_SH
    NotShared,  // LOCK_EX
};

// open(path, flags | O_CLOEXEC, mode) and lock it. O_TRUNC is applied only after the lock
// is held, so a refused open never truncates another's file. Opening an existing file for
// writing whose owner write bit is clear fails with 5, also for root (read-only attribute).
// Returns 0 and sets out, or a Windows error code (32 on a lock conflict).
uint32_t OpenWithSharing(const std::string& path, int flags, mode_t mode, ShareMode share,
                         UniqueFd& out);
inline uint32_t OpenShared(const std::string& path, int flags, mode_t mode, UniqueFd& out) {
    return OpenWithSharing(path, flags, mode, ShareMode::Shared, out);
}
inline uint32_t OpenNotShared(const std::string& path, int flags, mode_t mode, UniqueFd& out) {
    return OpenWithSharing(path, flags, mode, ShareMode::NotShared, out);
}

// Locks an open descriptor without waiting: 0 or 32 (or another code).
uint32_t LockNoWait(int fd, ShareMode share);

// "Try exclusive before delete or rename": 0 when nobody holds a lock on the regular file
// dirfd/name (or it is no regular file, or cannot be opened to check), 32 when another open
// holds one. Links are not followed.
uint32_t CheckNotInUseAt(int dirfd, const char* name);
uint32_t CheckNotInUse(const std::string& path);

}  // namespace TrovUtil::Fs
