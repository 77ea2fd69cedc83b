// The one errno -> Windows error mapping of the system (PORTING.md "Attributes, errors").
#include "util/fs/WinError.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "util/fs/FsPath.h"

namespace TrovUtil {

// Any errno not listed maps to ERROR_GEN_FAILURE. ENOENT always gives 2 here, and only
// ErrnoToWinErrorForPath turns it into 3.
uint32_t ErrnoToWinError(int err) {
    switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;  // 3 when a parent is missing: see WinError.h
    case ENOTDIR:                               // a component on the way is not a folder
    case ELOOP:                                 // a link where none may be followed
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:  // DeleteFile of a folder
        return ERROR_ACCESS_DENIED;
    case EWOULDBLOCK:  // == EAGAIN: flock conflict
    case EBUSY:
    case ETXTBSY:
        return ERROR_SHARING_VIOLATION;
    case EDEADLK:
    case ENOLCK:
        return ERROR_LOCK_VIOLATION;
    case EINVAL:
    case EILSEQ:
        return ERROR_INVALID_NAME;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;  // rmdir's EEXIST: see DeleteEmptyDirectory
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EFBIG: return 223;  // ERROR_FILE_TOO_LARGE
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EBADF: return 6;  // ERROR_INVALID_HANDLE
    case ENOTSUP:
    case ENOSYS:
    case ENOTTY:  // an ioctl the file system does not know
        return ERROR_NOT_SUPPORTED;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
        return ERROR_NOT_READY;
    case EIO: return ERROR_IO_DEVICE;
    default: return ERROR_GEN_FAILURE;
    }
}

namespace Fs {

namespace {

// Returns nullptr for codes without text, so CodeText prints the number alone. Two codes share the
// text "disk full".
const char* CodeMeaning(uint32_t code) {
    switch (code) {
        case ERROR_SUCCESS:
            return "success";
        case ERROR_INVALID_FUNCTION:
            return "invalid function";
        case ERROR_FILE_NOT_FOUND:
            return "file not found";
        case ERROR_PATH_NOT_FOUND:
            return "path not found";
        case ERROR_TOO_MANY_OPEN_FILES:
            return "too many open files";
        case ERROR_ACCESS_DENIED:
            return "access denied";
        case 6:
            return "invalid handle";
        case ERROR_NOT_ENOUGH_MEMORY:
            return "not enough memory";
        case ERROR_NOT_SAME_DEVICE:
            return "not the same device";
        case ERROR_WRITE_PROTECT:
            return "write-protected";
        case ERROR_NOT_READY:
            return "device not ready";
        case ERROR_GEN_FAILURE:
            return "general failure";
        case ERROR_SHARING_VIOLATION:
            return "sharing violation: in use";
        case ERROR_LOCK_VIOLATION:
            return "lock violation";
        case ERROR_HANDLE_DISK_FULL:
            return "disk full";
        case ERROR_NOT_SUPPORTED:
            return "not supported";
        case ERROR_FILE_EXISTS:
            return "file exists";
        case ERROR_INVALID_PARAMETER:
            return "invalid parameter";
        case ERROR_DISK_FULL:
            return "disk full";
        case ERROR_INVALID_NAME:
            return "invalid name";
        case ERROR_DIR_NOT_EMPTY:
            return "folder not empty";
        case ERROR_BUSY:
            return "busy";
        case ERROR_ALREADY_EXISTS:
            return "already exists";
        case ERROR_FILENAME_EXCED_RANGE:
            return "name too long";
        case 223:
            return "file too large";
        case ERROR_DIRECTORY:
            return "not a folder";
        case ERROR_IO_DEVICE:
            return "input/output error";
        default:
            return nullptr;
    }
}

}  // namespace

// For example 32 gives "32 (sharing violation: in use)", and an unlisted code such as 9999 gives
// "9999".
std::string CodeText(uint32_t code) {
    const char* meaning = CodeMeaning(code);
    std::string text = std::to_string(code);
    if (meaning != nullptr)
        text += std::string(" (") + meaning + ")";
    return text;
}

std::string ErrnoText(int err) {
    char buf[128] = {};
    // GNU strerror_r returns the text (in buf or a static string), never fails.
    const char* text = strerror_r(err, buf, sizeof buf);
    // The first letter is lowercased only when the second character is not also a capital letter.
    // A message that opens with an all-capital word keeps its case.
    std::string meaning = text != nullptr ? text : "";
    if (!meaning.empty() && meaning[0] >= 'A' && meaning[0] <= 'Z' &&
        (meaning.size() < 2 || !(meaning[1] >= 'A' && meaning[1] <= 'Z')))
        meaning[0] = static_cast<char>(meaning[0] - 'A' + 'a');
    return "errno " + std::to_string(err) + ", " + meaning;
}

uint32_t ErrnoToWinErrorForPath(int err, const std::string& path) {
    const uint32_t code = ErrnoToWinError(err);
    // Only ENOENT is refined. Every other errno returns the plain mapping.
    if (err != ENOENT) return code;
    // One trailing slash is removed first, so that "a/b/" is judged by its parent rather than by
    // "a/b".
    const std::string trimmed = StripOneTrailingSlash(path);
    if (trimmed.find('/') == std::string::npos) return code;  // relative name: parent is "."
    struct stat st {};
    const std::string parent = ParentOf(trimmed);
    // For "/x/y/z": if stat of the parent fails or the parent is not a folder, the result is 3. If
    // the parent is an existing folder, only the last component is missing and the result stays 2.
    if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
    return code;
}

namespace {
// Each thread has its own value, starting at 0, so helpers running on other threads do not
// overwrite it.
thread_local uint32_t t_lastError = 0;
}

uint32_t LastError() { return t_lastError; }
void SetLastError(uint32_t code) { t_lastError = code; }

}  // namespace Fs
}  // namespace TrovUtil
