// CMisc file-system changes on Linux.
//
// Read-only is the owner write bit, checked here because root ignores mode bits: deleting a
// read-only file or folder without force fails with 5 for every user. Deletes work on
// folder descriptors (openat/unlinkat, O_NOFOLLOW): a symbolic link inside a tree is
// removed as a file and never followed, and a walk does not cross into another mounted
// file system. Every change of a regular file first tries an exclusive flock on it, so a
// file that another open of the system holds fails with 32.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "util/config/Timing.h"
#include "util/fs/DirList.h"
#include "util/fs/FileAttributes.h"
#include "util/fs/FsPath.h"
#include "util/fs/Sharing.h"
#include "util/fs/UniqueFd.h"
#include "util/fs/WinError.h"
#include "util/log/Logger.h"
#include "util/misc/Misc.h"

namespace TrovUtil {

namespace {

bool IsReadOnlyMode(mode_t mode) { return !S_ISLNK(mode) && !(mode & S_IWUSR); }

// DeleteFileW on dirfd/name; shown is the path for the log and for 2-versus-3.
uint32_t DeleteFileAt(int dirfd, const std::string& name, int force, const std::string& shown) {
    struct stat st {};
    if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return Fs::ErrnoToWinErrorForPath(errno, shown);
    }
    if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;  // DeleteFile of a folder
    if (IsReadOnlyMode(st.st_mode)) {
        if (!force) {
            TROV_LOG_ERROR("delete of read-only \"%s\" refused", Fs::Printable(shown).c_str());
            return ERROR_ACCESS_DENIED;
        }
        // "Set the attributes to normal": the owner write bit comes back.
        if (fchmodat(dirfd, name.c_str(), (st.st_mode & 07777) | S_IWUSR, 0) != 0) {
            const uint32_t code = ErrnoToWinError(errno);
            TROV_LOG_ERROR("cannot clear read-only of \"%s\" (%s)", Fs::Printable(shown).c_str(),
                           Fs::CodeText(code).c_str());
            return code;
        }
    }
    if (const uint32_t code = Fs::CheckNotInUseAt(dirfd, name.c_str()); code != ERROR_SUCCESS) {
        TROV_LOG_ERROR("delete of \"%s\" refused: in use", Fs::Printable(shown).c_str());
        return code;
    }
    if (unlinkat(dirfd, name.c_str(), 0) != 0) {
        const uint32_t code = Fs::ErrnoToWinErrorForPath(errno, shown);
        TROV_LOG_ERROR("delete of \"%s\" failed (%s)", Fs::Printable(shown).c_str(),
                       Fs::CodeText(code).c_str());
        return code;
    }
    return ERROR_SUCCESS;
}

// Removes the empty folder parentfd/name: read-only without force is 5, with force the
// write bit comes back first; a folder that is not empty is 145.
uint32_t RemoveFolderAt(int parentfd, const std::string& name, int force,
                        const std::string& shown) {
    struct stat st {};
    if (fstatat(parentfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return Fs::ErrnoToWinErrorForPath(errno, shown);
    }
    if (!S_ISDIR(st.st_mode)) return ERROR_DIRECTORY;  // 267: not a folder
    if (IsReadOnlyMode(st.st_mode)) {
        if (!force) return ERROR_ACCESS_DENIED;
        if (fchmodat(parentfd, name.c_str(), (st.st_mode & 07777) | S_IWUSR, 0) != 0) {
            return ErrnoToWinError(errno);
        }
    }
    if (unlinkat(parentfd, name.c_str(), AT_REMOVEDIR) != 0) {
        if (errno == EEXIST || errno == ENOTEMPTY) return ERROR_DIR_NOT_EMPTY;
        return Fs::ErrnoToWinErrorForPath(errno, shown);
    }
    return ERROR_SUCCESS;
}

bool DeleteFolderAt(int parentfd, const std::string& name, int force, const std::string& shown,
                    dev_t device);

// Steps 1 and 2 of DeleteDirectory on an open folder: every entry inside deleted.
// Every name counts here, also those the listings skip (not UTF-8).
bool ClearFolder(Fs::FolderListing& folder, int force, const std::string& shown, dev_t device) {
    std::vector<std::string> names;
    if (const uint32_t code = folder.ReadNames(names, false, shown); code != ERROR_SUCCESS) {
        Fs::SetLastError(code);
        return false;
    }
    for (const std::string& name : names) {
        const std::string path = Fs::JoinPath(shown, name);
        struct stat st {};
        if (fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // gone meanwhile
            Fs::SetLastError(ErrnoToWinError(errno));
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            if (!DeleteFolderAt(folder.fd(), name, force, path, device)) return false;
        } else if (const uint32_t code = DeleteFileAt(folder.fd(), name, force, path)) {
            Fs::SetLastError(code);
            return false;
        }
    }
    return true;
}

// The last stage of DeleteDirectory, once its contents are gone: remove the folder itself,
// retrying while it is not empty yet (another thread or process may still be closing files
// in it).
bool RemoveWithRetry(int parentfd, const std::string& name, int force, const std::string& shown) {
    const Timing t = Timings();
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(t.deleteDirLimitMs);
    for (;;) {
        const uint32_t code = RemoveFolderAt(parentfd, name, force, shown);
        if (code == ERROR_SUCCESS) return true;
        if (code != ERROR_DIR_NOT_EMPTY || std::chrono::steady_clock::now() >= deadline) {
            TROV_LOG_ERROR("folder \"%s\" not removed (%s)", Fs::Printable(shown).c_str(),
                           Fs::CodeText(code).c_str());
            Fs::SetLastError(code);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(t.deleteDirRetryMs));
    }
}

// Opens parentfd/name as a folder for deleting: no link followed, no other file system.
// With force a read-only folder gets its write bit back first, so its entries can go.
bool OpenForDelete(int parentfd, const std::string& name, int force, const std::string& shown,
                   dev_t* device, Fs::FolderListing& folder) {
    if (const uint32_t code = folder.Open(parentfd, name, false); code != ERROR_SUCCESS) {
        TROV_LOG_ERROR("folder \"%s\" cannot be opened for deleting (%s)",
                       Fs::Printable(shown).c_str(), Fs::CodeText(code).c_str());
        Fs::SetLastError(code);
        return false;
    }
    struct stat st {};
    if (fstat(folder.fd(), &st) != 0) {
        Fs::SetLastError(ErrnoToWinError(errno));
        return false;
    }
    if (*device == static_cast<dev_t>(-1)) {
        *device = st.st_dev;
    } else if (st.st_dev != *device) {
        TROV_LOG_ERROR("\"%s\" is another file system: not deleted", Fs::Printable(shown).c_str());
        Fs::SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (force && IsReadOnlyMode(st.st_mode) && fchmod(folder.fd(), (st.st_mode & 07777) | S_IWUSR) != 0) {
        Fs::SetLastError(ErrnoToWinError(errno));
        return false;
    }
    return true;
}

bool DeleteFolderAt(int parentfd, const std::string& name, int force, const std::string& shown,
                    dev_t device) {
    Fs::FolderListing folder;
    if (!OpenForDelete(parentfd, name, force, shown, &device, folder)) return false;
    if (!ClearFolder(folder, force, shown, device)) return false;
    return RemoveWithRetry(parentfd, name, force, shown);
}

// Splits an accepted path into its opened parent folder and its last component.
bool OpenParent(const std::string& path, std::string& name, UniqueFd& parent, uint32_t& code) {
    std::string folder;
    Fs::SplitParent(path, folder, name);
    if (name.empty() || name == "." || name == "..") {
        code = ERROR_INVALID_NAME;
        return false;
    }
    parent.reset(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) {
        code = errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrnoToWinError(errno);
        return false;
    }
    code = ERROR_SUCCESS;
    return true;
}

// Shared start of DeleteDirectory and ClearDirectory.
bool OpenTree(const std::string& folder, int force, std::string& path, std::string& name,
              UniqueFd& parent, Fs::FolderListing& listing, dev_t& device) {
    if (!Fs::AcceptPath(folder)) {
        Fs::SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    path = Fs::StripOneTrailingSlash(folder);
    uint32_t code = ERROR_SUCCESS;
    if (!OpenParent(path, name, parent, code)) {
        TROV_LOG_ERROR("\"%s\" cannot be deleted (%s)", Fs::Printable(path).c_str(),
                       Fs::CodeText(code).c_str());
        Fs::SetLastError(code);
        return false;
    }
    device = static_cast<dev_t>(-1);
    return OpenForDelete(parent.get(), name, force, path, &device, listing);
}

}  // namespace

int CMisc::RenameDirOrFile(const std::string& oldPath, const std::string& newPath) {
    Fs::SetLastError(ERROR_SUCCESS);
    if (!Fs::AcceptPath(oldPath) || !Fs::AcceptPath(newPath)) {
        Fs::SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    const std::string from = Fs::StripOneTrailingSlash(oldPath);
    const std::string to = Fs::StripOneTrailingSlash(newPath);
    auto fail = [&](uint32_t code) {
        TROV_LOG_ERROR("rename \"%s\" -> \"%s\" failed (%s)", Fs::Printable(from).c_str(),
                       Fs::Printable(to).c_str(), Fs::CodeText(code).c_str());
        Fs::SetLastError(code);
        return 0;
    };
    struct stat st {};
    if (lstat(from.c_str(), &st) != 0) return fail(Fs::ErrnoToWinErrorForPath(errno, from));
    if (const uint32_t code = Fs::CheckNotInUse(from); code != ERROR_SUCCESS) return fail(code);

    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 1;
    const int err = errno;
    const bool intoItself = to.size() > from.size() && to.compare(0, from.size(), from) == 0 &&
                            to[from.size()] == '/';
    if (!(err == EINVAL && !intoItself) && err != ENOSYS && err != ENOTSUP) {
        return fail(Fs::ErrnoToWinErrorForPath(err, to));
    }
    // The file system has no RENAME_NOREPLACE. A file: a hard link refuses an existing name
    // atomically. A folder, or a file system without hard links (FAT): check, then rename
    // (a name created between the two steps would be replaced: a small race we accept).
    if (!S_ISDIR(st.st_mode)) {
        if (link(from.c_str(), to.c_str()) == 0) {
            if (unlink(from.c_str()) == 0) return 1;
            const int unlinkErr = errno;
            unlink(to.c_str());
            return fail(ErrnoToWinError(unlinkErr));
        }
        if (errno == EEXIST) return fail(ERROR_ALREADY_EXISTS);
        if (errno != EPERM && errno != ENOTSUP && errno != EMLINK) {
            return fail(Fs::ErrnoToWinErrorForPath(errno, to));
        }
    }
    struct stat target {};
    if (lstat(to.c_str(), &target) == 0) return fail(ERROR_ALREADY_EXISTS);
    if (rename(from.c_str(), to.c_str()) != 0) return fail(Fs::ErrnoToWinErrorForPath(errno, to));
    return 1;
}

uint32_t CMisc::DeleteFileW(const std::string& path, int force) {
    if (!Fs::AcceptPath(path)) return ERROR_INVALID_NAME;
    const std::string p = Fs::StripOneTrailingSlash(path);
    std::string name;
    UniqueFd parent;
    uint32_t code = ERROR_SUCCESS;
    if (!OpenParent(p, name, parent, code)) {
        if (code == ERROR_INVALID_NAME) code = ERROR_ACCESS_DENIED;  // "/" or "x/..": a folder
        TROV_LOG_ERROR("delete of \"%s\" failed (%s)", Fs::Printable(p).c_str(),
                       Fs::CodeText(code).c_str());
        return code;
    }
    return DeleteFileAt(parent.get(), name, force, p);
}

uint32_t CMisc::DeleteEmptyDirectory(const std::string& folder, int upward, int force) {
    if (!Fs::AcceptPath(folder)) return ERROR_INVALID_NAME;
    std::string current = Fs::StripOneTrailingSlash(folder);
    for (;;) {
        std::string name;
        UniqueFd parent;
        uint32_t code = ERROR_SUCCESS;
        if (OpenParent(current, name, parent, code)) {
            code = RemoveFolderAt(parent.get(), name, force, current);
        }
        if (code != ERROR_SUCCESS) {
            // Going upward ends at the first folder that stays (145: not empty); that is the
            // expected end of the walk and only logged at info level.
            if (upward && code == ERROR_DIR_NOT_EMPTY) {
                TROV_LOG_INFO("upward removal stopped at \"%s\" (%s)",
                              Fs::Printable(current).c_str(), Fs::CodeText(code).c_str());
            } else {
                TROV_LOG_ERROR("folder \"%s\" not removed (%s)", Fs::Printable(current).c_str(),
                               Fs::CodeText(code).c_str());
            }
            return code;
        }
        if (!upward) return ERROR_SUCCESS;
        current = Fs::ParentOf(current);
    }
}

int CMisc::DeleteDirectory(const std::string& folder, int force) {
    Fs::SetLastError(ERROR_SUCCESS);
    std::string path, name;
    UniqueFd parent;
    Fs::FolderListing listing;
    dev_t device;
    if (!OpenTree(folder, force, path, name, parent, listing, device)) return 0;
    if (!ClearFolder(listing, force, path, device)) return 0;
    return RemoveWithRetry(parent.get(), name, force, path) ? 1 : 0;
}

int CMisc::ClearDirectory(const std::string& folder, int force) {
    Fs::SetLastError(ERROR_SUCCESS);
    std::string path, name;
    UniqueFd parent;
    Fs::FolderListing listing;
    dev_t device;
    if (!OpenTree(folder, force, path, name, parent, listing, device)) return 0;
    return ClearFolder(listing, force, path, device) ? 1 : 0;
}

int CMisc::SHDelete(const std::string& path) {
    Fs::SetLastError(ERROR_SUCCESS);
    if (!Fs::AcceptPath(path)) return 0;
    const std::string p = Fs::StripOneTrailingSlash(path);
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0) {
        Fs::SetLastError(Fs::ErrnoToWinErrorForPath(errno, p));
        return 0;
    }
    if (S_ISDIR(st.st_mode)) return DeleteDirectory(p, 1);
    const uint32_t code = DeleteFileW(p, 1);
    Fs::SetLastError(code);
    return code == ERROR_SUCCESS ? 1 : 0;
}

int CMisc::CreateDeepDirectory(const std::string& folder) {
    Fs::SetLastError(ERROR_SUCCESS);
    const std::string full = Fs::StripOneTrailingSlash(folder);
    // Only POSIX absolute paths: a drive-letter path (absolute for IsAbsolutePath) names
    // nothing on Linux and would otherwise become a relative folder.
    if (full.empty() || full[0] != '/') {
        Fs::SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    struct stat st {};
    if (stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 1;
    std::string current = full;
    // Each round creates one folder or goes up one; the bound only guards against a tree
    // that other processes keep changing.
    for (int rounds = 0; rounds < 4096; ++rounds) {
        if (mkdir(current.c_str(), 0777) == 0) {
            if (current == full) return 1;
            current = full;
            continue;
        }
        const int err = errno;
        if (err == ENOENT) {
            const std::string parent = Fs::ParentOf(current);
            if (parent == current) break;
            current = parent;
            continue;
        }
        if (err == EEXIST && stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            if (current == full) return 1;  // made by someone else meanwhile
            current = full;
            continue;
        }
        Fs::SetLastError(Fs::ErrnoToWinErrorForPath(err, current));
        break;
    }
    if (Fs::LastError() == ERROR_SUCCESS) Fs::SetLastError(ERROR_PATH_NOT_FOUND);
    TROV_LOG_ERROR("folder \"%s\" not created (%s)", Fs::Printable(full).c_str(),
                   Fs::CodeText(Fs::LastError()).c_str());
    return 0;
}

}  // namespace TrovUtil
