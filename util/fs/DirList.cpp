// Folder listings (see DirList.h).
#include "util/fs/DirList.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "util/fs/FileTimes.h"
#include "util/fs/FsPath.h"
#include "util/fs/WinError.h"
#include "util/log/Logger.h"
#include "util/text/Utf.h"

namespace TrovUtil::Fs {

namespace {

bool IsDotOrDotDot(const char* n) {
    // Matches only the exact names: "..x" or ".a" pass through to fn.
    return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0));
}

// Runs fn(name) for every name of the folder except "." and "..". Returns 0 or the errno
// of a failed read.
template <class Fn>
int ForEachName(int fd, Fn&& fn) {
    // The duplicate lets closedir release its own descriptor while the listing keeps m_fd open for
    // later Fill and Open calls.
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return errno;
    DIR* dir = fdopendir(copy);
    if (!dir) {
        const int err = errno;
        close(copy);
        return err;
    }
    rewinddir(dir);  // the copy shares the offset with fd: start from the beginning
    int err = 0;
    for (;;) {
        // errno is cleared so that the end of the folder (null with errno 0) can be told apart
        // from a read error (null with errno set).
        errno = 0;
        const dirent* d = readdir(dir);
        if (!d) {
            err = errno;
            break;
        }
        if (IsDotOrDotDot(d->d_name)) continue;
        // When fn returns false the walk stops early and still reports 0.
        if (!fn(d->d_name)) break;
    }
    closedir(dir);
    return err;
}

}  // namespace

uint32_t FolderListing::Open(int atfd, const std::string& path, bool followLink) {
    // A listing reopened on another folder must not reuse the old folder's ".hidden" names or FAT
    // state.
    m_attrs.reset();
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (!followLink) flags |= O_NOFOLLOW;
    m_fd.reset(openat(atfd, path.c_str(), flags));
    if (!m_fd) return ErrnoToWinErrorForPath(errno, path);
    return ERROR_SUCCESS;
}

uint32_t FolderListing::ReadNames(std::vector<std::string>& names, bool validOnly,
                                  const std::string& displayFolder) const {
    // Only the names appended by this call are sorted; entries already in the vector keep their
    // order.
    const size_t first = names.size();
    const int err = ForEachName(m_fd.get(), [&](const char* name) {
        if (validOnly && !IsValidUtf8(name)) {
            TROV_LOG_ERROR("listing of \"%s\": skipped a name that is not UTF-8: \"%s\"",
                           Printable(displayFolder).c_str(), Printable(name).c_str());
            return true;
        }
        names.emplace_back(name);
        return true;
    });
    // The names are sorted even on a read failure, so the caller gets the names read before the
    // error along with the error code.
    std::sort(names.begin() + static_cast<std::ptrdiff_t>(first), names.end());
    if (err != 0) {
        TROV_LOG_ERROR("listing of \"%s\" failed (%s)", Printable(displayFolder).c_str(),
                       Fs::ErrnoText(err).c_str());
        return ErrnoToWinError(err);
    }
    return ERROR_SUCCESS;
}

bool FolderListing::HasEntries() const {
    bool any = false;
    // Stops at the first name. A read error is ignored, so a folder that cannot be read counts as
    // empty.
    ForEachName(m_fd.get(), [&](const char*) {
        any = true;
        return false;
    });
    return any;
}

bool FolderListing::Fill(const std::string& name, WIN32_FIND_DATAW& entry) {
    mode_t mode = 0;
    uint64_t size = 0;
    FileTimes times;
    struct statx sx {};
    // statx is tried first because it can supply a birth time. ENOSYS falls back to fstatat; any
    // other failure, such as ENOENT for an entry removed meanwhile, returns false with errno set.
    if (statx(m_fd.get(), name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
              &sx) == 0) {
        mode = sx.stx_mode;
        size = sx.stx_size;
        times = FileTimesFromStatx(sx);
    } else {
        if (errno != ENOSYS) return false;
        struct stat st {};
        if (fstatat(m_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        mode = st.st_mode;
        size = static_cast<uint64_t>(st.st_size);
        times = FileTimesFromStat(st);
    }
    // The attribute reader is built once per listing, on this folder's descriptor, so ".hidden" is
    // read once and reused for every later Fill.
    if (!m_attrs) m_attrs = std::make_unique<FolderAttributes>(m_fd.get());
    entry = WIN32_FIND_DATAW{};
    entry.dwFileAttributes = m_attrs->Of(name, mode);
    entry.ftCreationTime = times.creation;
    entry.ftLastAccessTime = times.lastAccess;
    entry.ftLastWriteTime = times.lastWrite;
    if (!S_ISREG(mode)) size = 0;
    // Example: a 5 GiB file (0x140000000 bytes) gives high 1 and low 0x40000000.
    entry.nFileSizeHigh = static_cast<uint32_t>(size >> 32);
    entry.nFileSizeLow = static_cast<uint32_t>(size);
    entry.cFileName = name;
    return true;
}

uint32_t FindDataOf(const std::string& path, WIN32_FIND_DATAW& entry) {
    const std::string p = StripOneTrailingSlash(path);
    std::string folder, name;
    SplitParent(p, folder, name);
    FolderListing listing;
    // The parent is opened following links, while Fill reads the last component without following
    // it. A missing parent is reported as a missing path.
    if (const uint32_t code = listing.Open(AT_FDCWD, folder, true); code != ERROR_SUCCESS) {
        return code == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : code;
    }
    // The root path leaves the name empty, so "." is filled from the root folder itself. Its
    // attributes are then forced to exactly directory, which drops read-only and hidden.
    if (name.empty()) {  // the root folder "/"
        if (!listing.Fill(".", entry)) return ErrnoToWinError(errno);
        entry.cFileName.assign(1, '/');  // (assign: avoids a g++ 12 -Wrestrict false alarm)
        entry.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
        return ERROR_SUCCESS;
    }
    if (!listing.Fill(name, entry)) return ErrnoToWinErrorForPath(errno, p);
    return ERROR_SUCCESS;
}

}  // namespace TrovUtil::Fs
