// Path helpers of every handler: resolving a request path for the asking peer, finding a free
// "name (n).ext", and cutting the shared drive's root off a local path for a reply.
#pragma once

#include <string>

#include "core/access/PathResolver.h"

namespace TrovCore {

// Resolves a request's wire path against this PC's shared drive and the access policy, for a
// local or remote peer. Returns 0, or NOT_FOUND (3) when the path is out of the peer's reach
// or names nothing here (drive letters, network paths, ".." above the drive).
uint8_t ResolveRequestPath(const std::string& wirePath, bool localPeer, CResolvedPath& out);

// A local path that does not exist yet: the path itself when free (a trailing "/" removed),
// else the name with " (n)" inserted before its extension for n = 2, 3, ...:
// "a.txt" -> "a (2).txt", "folder" -> "folder (2)". A name that starts with its only dot
// (".profile") has no extension.
std::string MakeUniqueName(const std::string& path);

// When the local path starts with the shared drive's root (ASCII letters compared without
// case), the rest as a wire path (backslashes); otherwise "".
std::string StripDriveRoot(const std::string& path);
// As StripDriveRoot, but a path outside the drive comes back unchanged.
std::string StripDriveRootOrKeep(const std::string& path);
// The same against an explicit root (the helpers above use TROV_DRIVE).
std::string StripRoot(const std::string& path, const std::string& root, bool keep);

}  // namespace TrovCore
