// TrovCore::CAnchoredPath: a path a handler is about to change (create, delete, rename,
// link), held by its parent folder, plus the rule of what a remote peer may change.
//
// For a remote peer the parent folder is opened beneath the place the resolver confined the
// path to (RESOLVE_BENEATH), and the file helpers get "/proc/self/fd/N/name": the folder is
// pinned, so a component swapped for a symbolic link after the check cannot send the change
// elsewhere. The last component is never followed by the changes (unlink, rename, mkdir and
// the remote create all act on the name itself). A local peer's path is used as it is.
//
// What a remote peer may change: entries inside an open box or inside the receive folder.
// The drive root itself, an open box itself and the receive folder itself stay as they are
// (ACCESS_DENIED); closed boxes and everything else are out of reach already (NOT_FOUND).
#pragma once

#include <cstdint>
#include <string>

#include "core/access/PathResolver.h"
#include "util/fs/UniqueFd.h"

namespace TrovCore {

class CAnchoredPath {
public:
    // 0 when the peer may change the resolved path, else ACCESS_DENIED.
    static uint8_t MayChange(const CResolvedPath& path);

    // Pins the parent folder. Returns 0 or a Windows error code: 3 when the parent is
    // missing, not a folder or leads out of reach, 123 for a path without a last name.
    uint32_t Open(const CResolvedPath& path);

    // The path to hand to the file helpers (through the pinned folder for remote peers).
    std::string Path() const { return m_strFolder + m_strName; }
    // The folder part of Path(), ending with "/".
    const std::string& Folder() const { return m_strFolder; }
    // The real local path, for length rules and logs.
    std::string Shown() const { return m_strShownFolder + m_strName; }
    const std::string& Name() const { return m_strName; }
    // Another entry of the same folder (a unique name that was chosen).
    void SetName(const std::string& name) { m_strName = name; }

private:
    TrovUtil::UniqueFd m_dir;
    std::string m_strFolder;
    std::string m_strShownFolder;
    std::string m_strName;
};

}  // namespace TrovCore
