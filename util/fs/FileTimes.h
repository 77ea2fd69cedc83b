// File times as the system keeps them: FILETIME, 100-ns units since 1601-01-01 UTC.
// Creation time is statx's birth time when the file system records one, else the change
// time (ext4, btrfs, xfs and tmpfs record it; many others do not).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "util/misc/WinTypes.h"

namespace TrovUtil::Fs {

// Seconds between 1601-01-01 and 1970-01-01.
inline constexpr int64_t kEpochDelta1601 = 11644473600LL;

// POSIX time -> FILETIME. Times before 1601 give 0.
FILETIME TimespecToFileTime(int64_t seconds, uint32_t nanoseconds);
// FILETIME -> POSIX time (seconds, nanoseconds); the inverse of the above.
void FileTimeToTimespec(const FILETIME& ft, int64_t& seconds, uint32_t& nanoseconds);

struct FileTimes {
    FILETIME creation;    // birth time, else change time
    FILETIME lastAccess;
    FILETIME lastWrite;
    bool hasBirthTime = false;
};

// The times of a statx result. Without STATX_BTIME in stx_mask the change time stands in.
FileTimes FileTimesFromStatx(const struct statx& sx);
// The same from a plain stat (no birth time).
FileTimes FileTimesFromStat(const struct stat& st);

// Times of dirfd/name (AT_FDCWD and a path work too). Links are not followed unless
// followLinks. Returns 0 or a Windows error code.
uint32_t GetFileTimesAt(int dirfd, const char* name, FileTimes& out, bool followLinks = false);
uint32_t GetFileTimes(const std::string& path, FileTimes& out, bool followLinks = false);

// Sets last access and last write (the platform has no settable creation time).
// A null pointer leaves that time unchanged. Returns 0 or a Windows error code.
uint32_t SetFileTimes(const std::string& path, const FILETIME* lastAccess,
                      const FILETIME* lastWrite);

}  // namespace TrovUtil::Fs
