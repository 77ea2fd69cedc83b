// Opening, reading and writing the files of block transfers.
#include "core/handlers/TransferFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "core/protocol/Codes.h"
#include "core/server/PathHelpers.h"
#include "util/config/Timing.h"
#include "util/fs/Sharing.h"
#include "util/log/Logger.h"
#include "util/misc/WinTypes.h"

namespace TrovCore {

namespace {

// Makes one try at opening the file and returns a Windows-style code on failure, so
// OpenForTransfer can decide whether to try again.
uint32_t OpenOnce(const CResolvedPath& path, bool forWrite, TrovUtil::UniqueFd& out) {
    // O_NONBLOCK: a FIFO in the tree must not hold the worker; regular files ignore it.
    const int flags = (forWrite ? O_WRONLY : O_RDONLY) | O_NONBLOCK | O_NOCTTY;
    TrovUtil::UniqueFd fd(OpenResolved(path, flags));
    if (!fd)
        return TrovUtil::ErrnoToWinError(errno);
    // fstat runs on the descriptor that was actually opened, so the type and mode checks apply to
    // that file and not to whatever the path names by now.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return TrovUtil::ErrnoToWinError(errno);
    // Folders, FIFOs, devices and sockets are all refused here, after the non-blocking open has
    // already returned.
    if (!S_ISREG(st.st_mode))
        return TrovUtil::ERROR_ACCESS_DENIED;
    // Root ignores mode bits; the read-only attribute still refuses the write.
    if (forWrite && (st.st_mode & S_IWUSR) == 0)
        return TrovUtil::ERROR_ACCESS_DENIED;
    // The lock's nonzero code is passed through unchanged; per the header it is the
    // sharing-violation code when another open holds the file, which the retry loop then tries
    // again.
    if (uint32_t code = TrovUtil::Fs::LockNoWait(fd.get(), TrovUtil::Fs::ShareMode::Shared))
        return code;
    // Clears O_NONBLOCK once the checks pass, so later pread and pwrite calls block normally; if
    // F_GETFL fails, the flag stays set.
    const int fl = ::fcntl(fd.get(), F_GETFL);
    if (fl >= 0)
        ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
    out = std::move(fd);
    return TrovUtil::ERROR_SUCCESS;
}

}  // namespace

// With attempts of 0 or less the loop never runs and ERROR_GEN_FAILURE is returned. The pause and
// the stop check come only between tries, so 3 attempts make at most 2 pauses and the first try
// always runs.
uint32_t OpenForTransfer(const CResolvedPath& path, bool forWrite, int attempts,
                         const std::function<bool()>& stop, TrovUtil::UniqueFd& out) {
    uint32_t code = TrovUtil::ERROR_GEN_FAILURE;
    for (int i = 0; i < attempts; ++i) {
        if (i > 0) {
            if (stop && stop())
                break;
            std::this_thread::sleep_for(
                std::chrono::milliseconds(TrovUtil::Timings().transferOpenPauseMs));
        }
        code = OpenOnce(path, forWrite, out);
        if (code == TrovUtil::ERROR_SUCCESS)
            return code;
    }
    return code;
}

// Clamps the configured count to at least 1, so a zero or negative setting still gives one try.
int TransferOpenAttempts() {
    const int64_t n = TrovUtil::Timings().transferOpenAttempts;
    return n < 1 ? 1 : static_cast<int>(n);
}

// The checks run in this order: an empty path gives 4, then a failed resolve or a path outside
// transfer scope gives 3, with the resolver's own code discarded. Only after both does the open
// run with its retries.
uint8_t OpenRequestPath(const std::string& wirePath, bool forWrite,
                        const std::function<uint8_t(const std::string&, CResolvedPath&)>& resolve,
                        const std::function<bool()>& stop, const char* who,
                        TrovUtil::UniqueFd& out) {
    if (wirePath.empty())
        return ACCESS_DENIED;
    CResolvedPath path;
    if (resolve(wirePath, path) != 0 || !IsTransferScope(path))
        return NOT_FOUND;
    const uint32_t err = OpenForTransfer(path, forWrite, TransferOpenAttempts(), stop, out);
    if (err != 0) {
        TROV_LOG_ERROR("%s: open failed:%u", who, err);
        return TransferOpenResult(err);
    }
    return SUCCESS;
}

// Only a sharing violation keeps its own code. Every other failure, including file-not-found,
// becomes 4.
uint8_t TransferOpenResult(uint32_t winError) {
    return winError == TrovUtil::ERROR_SHARING_VIOLATION ? SHARING_VIOLATION : ACCESS_DENIED;
}

// Loops over short reads and retries on EINTR. For example, with a 100-byte file, offset 64 and
// len 64, the first pread returns 36 and the next returns 0. Bytes 36..63 are then zeroed and the
// call returns true.
bool ReadBlockAt(int fd, uint64_t offset, uint8_t* data, uint32_t len) {
    uint32_t done = 0;
    while (done < len) {
        ssize_t n = ::pread(fd, data + done, len - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            std::memset(data + done, 0, len - done);  // past the end of the file
            break;
        }
        done += static_cast<uint32_t>(n);
    }
    return true;
}

bool WriteBlockAt(int fd, uint64_t offset, const uint8_t* data, uint32_t len) {
    uint32_t done = 0;
    while (done < len) {
        ssize_t n = ::pwrite(fd, data + done, len - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A pwrite that writes nothing would loop forever, so it is turned into a failure with
        // errno set to EIO for the caller.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<uint32_t>(n);
    }
    return true;
}

// Only a zero result from the resolver counts as success.
bool ResolveLocalPath(const std::string& path, CResolvedPath& out) {
    return ResolveRequestPath(path, true, out) == 0;
}

}  // namespace TrovCore
