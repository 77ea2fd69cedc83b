// Confining a peer's request path to what that peer may reach.
//
// A wire path is relative to the shared drive (backslashes or slashes), or an absolute local
// path starting with "/". Drive-letter and network paths name nothing here. ".." never climbs
// above the shared drive (or above "/").
//
// This PC's own program (a local peer) may name any absolute path. A remote peer reaches only
// the open boxes of the shared drive, the receive folder (also by its absolute path) and the
// drive root itself (for the listings and queries that allow it). For a remote peer every
// symbolic link on the way is followed by hand and the final, link-free path must still lie in
// one of those places; OpenResolved then opens it with RESOLVE_BENEATH below that place, so a
// link swapped in afterwards cannot lead out either. Anything out of reach is reported exactly
// like a missing path.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "core/access/AccessPolicy.h"

namespace TrovCore {

enum class PathScope {
    None,
    LocalAny,       // a local peer: any path
    DriveRoot,      // the shared drive's root itself (remote)
    OpenBox,        // an open box or something inside it (remote)
    ReceiveFolder,  // the receive folder or something inside it (remote)
};

struct CResolvedPath {
    std::string strPath;  // absolute local path (link-free for remote peers)
    PathScope scope = PathScope::None;
    std::string strScopeRoot;  // the place the path lies in (box folder, receive folder, ...)
    std::string strBelow;      // the path relative to strScopeRoot; "" for the place itself
    bool IsScopeRoot() const { return strBelow.empty(); }
};

// Resolves a wire path for a peer. Returns 0, or NOT_FOUND (3) when the path names nothing
// here or lies out of the peer's reach.
uint8_t ResolvePeerPath(const std::string& wire, bool localPeer, const CAccessPolicy::View& view,
                        CResolvedPath& out);

// What a command may name as its operand beyond the listings, the search and the existence,
// type, file-system and capacity queries (transfers, changes, the target of a shortcut and
// the target a shortcut is answered with): a local peer anything; a remote peer an open box
// or the receive folder and what lies inside them, never the drive root itself. A path that
// fails this is answered exactly like a missing one (NOT_FOUND).
inline bool IsOperandScope(const CResolvedPath& path) {
    return path.scope != PathScope::None && path.scope != PathScope::DriveRoot;
}

// Opens a resolved path (open(2) flags and mode). For remote peers the open happens beneath
// the path's place and refuses links out of it. Returns the descriptor or -1 with errno set.
int OpenResolved(const CResolvedPath& path, int flags, mode_t mode = 0);

// The path with every symbolic link resolved; components that do not exist are appended as
// written. Returns false on a link loop or an unreadable link.
bool CanonicalizeAllowMissing(const std::string& absolute, std::string& out);

}  // namespace TrovCore
