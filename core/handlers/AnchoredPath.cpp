// Pinning the parent folder of a path that is about to change.
#include "core/handlers/AnchoredPath.h"

#include <errno.h>
#include <fcntl.h>

#include "core/protocol/Codes.h"
#include "util/misc/WinTypes.h"

namespace TrovCore {

namespace {

// "a/b/c" -> "a/b" and "c"; "c" -> "" and "c".
void SplitLast(const std::string& path, std::string& folder, std::string& name) {
    // Only '/' separates components. "a/b/" gives folder "a/b" and an empty name, which Open
    // rejects.
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        folder.clear();
        name = path;
    } else {
        folder = path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

}  // namespace

// The roots of an open box, a receive folder, and the drive root itself may not be changed;
// entries below them may. LocalAny is never restricted, and an unresolved path is NOT_FOUND.
uint8_t CAnchoredPath::MayChange(const CResolvedPath& path) {
    switch (path.scope) {
        case PathScope::LocalAny:
            return SUCCESS;
        case PathScope::OpenBox:
        case PathScope::ReceiveFolder:
            return path.IsScopeRoot() ? ACCESS_DENIED : SUCCESS;
        case PathScope::DriveRoot:
            return ACCESS_DENIED;
        case PathScope::None:
            break;
    }
    return NOT_FOUND;
}

// Open splits off the last component, then opens the parent folder and keeps it open in m_dir.
// m_strFolder then names that open folder, so later operations on m_strName go through it.
uint32_t CAnchoredPath::Open(const CResolvedPath& path) {
    m_dir.reset();
    std::string folder;
    SplitLast(path.strPath, folder, m_strName);
    m_strShownFolder = folder + "/";
    if (m_strName.empty() || m_strName == "." || m_strName == "..")
        return TrovUtil::ERROR_INVALID_NAME;
    // Local paths are not pinned: the parent is used by its text path.
    if (path.scope == PathScope::LocalAny) {
        m_strFolder = m_strShownFolder;
        return TrovUtil::ERROR_SUCCESS;
    }
    if (path.IsScopeRoot())
        return TrovUtil::ERROR_ACCESS_DENIED;  // the place itself has no parent in reach
    // The parent is the same resolved path with the last component removed from both strBelow and
    // strPath.
    CResolvedPath parent = path;
    std::string belowFolder, name;
    SplitLast(path.strBelow, belowFolder, name);
    parent.strBelow = belowFolder;
    parent.strPath = folder;
    // O_PATH opens the folder only as an anchor, with no read access needed. O_DIRECTORY makes a
    // non-folder fail with ENOTDIR.
    m_dir.reset(OpenResolved(parent, O_PATH | O_DIRECTORY));
    if (!m_dir) {
        switch (errno) {
            case ENOENT:
            case ENOTDIR:
            case ELOOP:
            case EXDEV:  // a link on the way leads out of reach
                return TrovUtil::ERROR_PATH_NOT_FOUND;
            case EACCES:
            case EPERM:
                return TrovUtil::ERROR_ACCESS_DENIED;
            default:
                return TrovUtil::ErrnoToWinError(errno);
        }
    }
    // The /proc/self/fd/N/ prefix resolves through the open descriptor. A rename of the folder's
    // own path after Open therefore does not redirect later calls, as long as m_dir stays open.
    m_strFolder = "/proc/self/fd/" + std::to_string(m_dir.get()) + "/";
    return TrovUtil::ERROR_SUCCESS;
}

}  // namespace TrovCore
