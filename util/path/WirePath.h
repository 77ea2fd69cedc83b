// Wire paths <-> local paths, in one place.
//
// A wire path is what a peer sends: relative to the member's shared drive, separated by
// backslashes (a leading backslash also means relative). A wire path starting with '/' is an
// absolute local path of the member, in the form it publishes (its receive folder, its drive).
// Drive-letter paths ("C:...") and network paths ("\\host\...") name nothing on Linux.
// These functions only transform text; deciding what a peer may reach is the resolver's job.
#pragma once

#include <string>
#include <vector>

namespace TrovUtil {

enum class WirePathKind {
    Relative,     // below the shared drive
    LocalAbsolute,  // starts with '/'
    DriveLetter,  // "X:" at the start: names nothing here
    Network,      // two leading backslashes: names nothing here
};

WirePathKind ClassifyWirePath(const std::string& wire);

// The components of a wire path, split at '\' and '/', empty components dropped. "." and ".."
// are kept as they are, for the resolver to judge.
std::vector<std::string> SplitWirePath(const std::string& wire);

// Text join of a local root and a relative wire path: "/srv/drive/" + "a\b" -> "/srv/drive/a/b".
// An empty wire path gives the root without its trailing '/' (the root itself stays "/").
std::string WireToLocal(const std::string& root, const std::string& wire);

// A local path below root as a wire path ("/srv/drive/a/b" -> "a\b"); the root itself gives
// "". A path outside the root is returned unchanged (an absolute local path).
std::string LocalToWire(const std::string& root, const std::string& local);

// Joins components with '\'.
std::string JoinWirePath(const std::vector<std::string>& parts);

}  // namespace TrovUtil
