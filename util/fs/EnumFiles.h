// TrovUtil::CEnumFiles: the folder walk with a per-entry handler. Subclasses
// (the file-list and file-property handlers) override Handle.
//
// Linux notes: entries come in byte order of their names; "." and ".." are never handed
// to Handle (the walk skips them); names that are not valid UTF-8 are skipped
// and logged. A symbolic link is reported as a file entry with its own attributes and is
// never followed into, so a recursive walk stays inside the tree (the folder given to Run
// itself may be a link). The cancel flag is read atomically at every entry; a thread that
// sets it should write it atomically too (std::atomic_ref<int>).
#pragma once

#include <string>

#include "util/misc/WinTypes.h"

namespace TrovUtil {

class CEnumFiles {
public:
    CEnumFiles() = default;
    virtual ~CEnumFiles();

    // Called for every entry; nonzero goes on, 0 stops the folder it was returned in.
    virtual int Handle(WIN32_FIND_DATAW* entry, unsigned int level);

    // Walks the folder (see the walk rules above). A folder refused by the acceptance rule
    // (empty, or starting with a backslash) is not walked.
    void Run(std::string folder, int recursive, int foldersAfter, int& cancel);

    // Depth of the folder being walked: 1 for the folder given to Run; 0 outside Run.
    unsigned int level = 0;
};

}  // namespace TrovUtil
