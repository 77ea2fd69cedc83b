// Small pieces the query handlers share: the exact directory entry of a resolved path, the
// volume a capacity or file-system question is about, and one level of a folder's entries.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "util/misc/WinTypes.h"

namespace TrovCore {

// The directory entry of exactly this local path (links not followed, no wildcards).
// False when nothing is there.
bool LookUpEntry(const std::string& path, TrovUtil::WIN32_FIND_DATAW& entry);
inline bool IsFolderEntry(const TrovUtil::WIN32_FIND_DATAW& entry) {
    return (entry.dwFileAttributes & TrovUtil::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The volume to ask about a local path: the shared drive's root when the path is the drive
// or lies below it, else the path itself (which lies on the mount that holds it).
std::string VolumeOf(const std::string& path, const std::string& driveRoot);

// The entries of one folder, one level, in the order the walk gives them. Names that an XML
// text cannot carry are left out (and logged). stop is read at every entry.
std::vector<TrovUtil::WIN32_FIND_DATAW> ReadFolderEntries(const std::string& folder, int& stop);
// The same entries handed to fn one by one as they are read, without collecting them.
void ForEachFolderEntry(const std::string& folder, int& stop,
                        const std::function<void(const TrovUtil::WIN32_FIND_DATAW&)>& fn);

}  // namespace TrovCore
