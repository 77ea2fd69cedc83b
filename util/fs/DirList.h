// Folder listings for the file-system helpers (internal to util/fs).
//
// A listing is an open folder descriptor plus the names in it, sorted by their bytes (a
// stable order on every file system; "the platform's listing order"). "." and
// ".." are never part of the names: every walk skips them, and the one
// that looks at them (DeleteDirectory: "the first entry is a folder entry") is the test
// "the path opens as a folder", which Open makes.
//
// Names that are not valid UTF-8 are skipped and logged by the listings that pass entries
// on (PORTING.md); the delete walks and the emptiness test see every name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/fs/FileAttributes.h"
#include "util/fs/UniqueFd.h"
#include "util/misc/WinTypes.h"

namespace TrovUtil::Fs {

class FolderListing {
public:
    // Opens atfd/path as a folder. With followLink false a link as the last component is
    // refused (3), so walks and deletes never leave the tree through one.
    uint32_t Open(int atfd, const std::string& path, bool followLink);
    int fd() const { return m_fd.get(); }

    // The names of the folder (without "." and ".."), sorted. With validOnly, names that are
    // not valid UTF-8 are left out and logged with displayFolder. 0 or a Windows error code.
    uint32_t ReadNames(std::vector<std::string>& names, bool validOnly,
                       const std::string& displayFolder) const;
    // True when the folder holds any entry besides "." and ".." (every name counts).
    bool HasEntries() const;

    // The directory entry of one name of this folder (links not followed): attributes,
    // times, size (0 for folders, links and special files). False when it is gone.
    bool Fill(const std::string& name, WIN32_FIND_DATAW& entry);

private:
    UniqueFd m_fd;
    std::unique_ptr<FolderAttributes> m_attrs;  // loaded at the first Fill
};

// The directory entry of one path, as a listing would report it (links not followed).
// 0 or a Windows error code.
uint32_t FindDataOf(const std::string& path, WIN32_FIND_DATAW& entry);

}  // namespace TrovUtil::Fs
