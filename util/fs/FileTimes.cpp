// FILETIME from statx (see FileTimes.h).
#include "util/fs/FileTimes.h"

#include <errno.h>
#include <sys/stat.h>

namespace TrovUtil::Fs {

FILETIME TimespecToFileTime(int64_t seconds, uint32_t nanoseconds) {
    FILETIME ft;
    // Keeps the unsigned cast below from wrapping for seconds before 1601.
    if (seconds < -kEpochDelta1601) return ft;
    // Offset to 1601, scaled to 100-ns ticks, plus the sub-second ticks (nanoseconds below 100
    // drop): seconds 0 and nanoseconds 500 give 116444736000000005.
    const uint64_t v = static_cast<uint64_t>(seconds + kEpochDelta1601) * 10000000ULL +
                       nanoseconds / 100;
    ft.dwLowDateTime = static_cast<uint32_t>(v);
    ft.dwHighDateTime = static_cast<uint32_t>(v >> 32);
    return ft;
}

void FileTimeToTimespec(const FILETIME& ft, int64_t& seconds, uint32_t& nanoseconds) {
    const uint64_t v = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // The inverse split: 116444736000000005 gives 0 seconds, and the remainder 5 × 100 gives 500
    // nanoseconds.
    seconds = static_cast<int64_t>(v / 10000000ULL) - kEpochDelta1601;
    nanoseconds = static_cast<uint32_t>(v % 10000000ULL) * 100;
}

namespace {
FILETIME FromStatx(const struct statx_timestamp& t) {
    return TimespecToFileTime(t.tv_sec, t.tv_nsec);
}
}  // namespace

FileTimes FileTimesFromStatx(const struct statx& sx) {
    FileTimes t;
    // Without STATX_BTIME in stx_mask the kernel did not fill stx_btime, so the change time stands
    // in for creation.
    t.hasBirthTime = (sx.stx_mask & STATX_BTIME) != 0;
    t.creation = FromStatx(t.hasBirthTime ? sx.stx_btime : sx.stx_ctime);
    t.lastAccess = FromStatx(sx.stx_atime);
    t.lastWrite = FromStatx(sx.stx_mtime);
    return t;
}

FileTimes FileTimesFromStat(const struct stat& st) {
    FileTimes t;
    // Plain stat has no birth time, so hasBirthTime keeps its false default.
    t.creation = TimespecToFileTime(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    t.lastAccess = TimespecToFileTime(st.st_atim.tv_sec, st.st_atim.tv_nsec);
    t.lastWrite = TimespecToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    return t;
}

uint32_t GetFileTimesAt(int dirfd, const char* name, FileTimes& out, bool followLinks) {
    const int flags = followLinks ? 0 : AT_SYMLINK_NOFOLLOW;
    struct statx sx {};
    // STATX_BTIME is only a request; stx_mask says whether it was met.
    if (statx(dirfd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
        out = FileTimesFromStatx(sx);
        return ERROR_SUCCESS;
    }
    // Only a missing statx call (ENOSYS) falls back to fstatat with the same flags; any other
    // error is returned converted.
    if (errno != ENOSYS) return ErrnoToWinError(errno);
    struct stat st {};  // kernels or sandboxes without statx
    if (fstatat(dirfd, name, &st, flags) != 0) return ErrnoToWinError(errno);
    out = FileTimesFromStat(st);
    return ERROR_SUCCESS;
}

uint32_t GetFileTimes(const std::string& path, FileTimes& out, bool followLinks) {
    return GetFileTimesAt(AT_FDCWD, path.c_str(), out, followLinks);
}

uint32_t SetFileTimes(const std::string& path, const FILETIME* lastAccess,
                      const FILETIME* lastWrite) {
    struct timespec ts[2];
    // utimensat wants the access time in slot 0 and the modification time in slot 1.
    const FILETIME* in[2] = {lastAccess, lastWrite};
    for (int i = 0; i < 2; ++i) {
        if (!in[i]) {
            ts[i].tv_sec = 0;
            // UTIME_OMIT leaves that time unchanged; tv_sec is then ignored.
            ts[i].tv_nsec = UTIME_OMIT;
            continue;
        }
        int64_t s;
        uint32_t ns;
        FileTimeToTimespec(*in[i], s, ns);
        ts[i].tv_sec = static_cast<time_t>(s);
        ts[i].tv_nsec = ns;
    }
    // With flags 0, utimensat follows a symbolic link, unlike GetFileTimes with its default.
    if (utimensat(AT_FDCWD, path.c_str(), ts, 0) != 0) return ErrnoToWinError(errno);
    return ERROR_SUCCESS;
}

}  // namespace TrovUtil::Fs
