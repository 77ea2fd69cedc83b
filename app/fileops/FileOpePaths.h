// Path text of the file jobs: which member is this PC, joining a job's path with a relative
// folder of a folder list, the parent folder and name shown in progress, the drive prefix
// that display strips, and whether a path is a top-level folder (a box) of this PC's drive.
// Paths on another member are wire paths (backslashes, relative to its drive); on this PC they
// may also be absolute local paths.
#pragma once

#include <string>

#include "app/fileops/FileOpeEnv.h"

namespace TrovApp {

// True when ip addresses this PC ("127.0.0.1" or the environment's loopback address).
bool IsThisPc(const FileOpeEnv& env, const std::string& ip);

// The port commands to ip use: the environment's local port for this PC, else its port.
uint32_t PortOf(const FileOpeEnv& env, const std::string& ip);

// A path on this PC as the block commands open it: an absolute local path stays; a path
// relative to the shared drive ("a\\b" or "a/b") is joined to the drive root with "/".
std::string MakeLocalAbsolute(const FileOpeEnv& env, const std::string& path);

// path without trailing "/" or "\\" (a lone "/" stays).
std::string TrimTrailingSeparators(std::string path);

// This PC's drive root without its trailing "/" ("" when there is none).
std::string DriveRootOf(const FileOpeEnv& env);

// base + rel, where rel is a relative folder of a folder list ("\\", "\\a\\b\\") possibly
// followed by a name. An absolute local base gets "/" separators, a wire path backslashes;
// no separator is doubled, and a trailing one is dropped.
std::string JoinJobPath(const std::string& base, const std::string& rel);

// The parent folder of a job path, and its last component.
std::string JobParentFolder(const std::string& path);
std::string JobItemName(const std::string& path);

// Removes a leading drive root compared without regard to letter case; other paths stay.
std::string StripDrivePrefix(const std::string& path, const std::string& root);

// True when path lies on this PC's drive as ip and path name it: a relative path, or an
// absolute one at or below the drive root.
bool TouchesDrive(const FileOpeEnv& env, const std::string& ip, const std::string& path);

// True when path is a folder directly below this PC's drive (a box); name is its name.
bool IsTopLevelOfDrive(const FileOpeEnv& env, const std::string& ip, const std::string& path,
                       std::string& name);

}  // namespace TrovApp
