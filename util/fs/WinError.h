// errno -> the Windows error codes the callers of the file helpers test (ErrnoToWinError is
// declared in util/misc/WinTypes.h), plus the refinements a plain errno cannot carry, and
// the thread's last file-helper error for helpers that return only 1 or 0.
//
// ENOENT maps to 2 (file not found). Windows says 3 (path not found) when a folder on the
// way is missing; ErrnoToWinErrorForPath makes that distinction by looking at the parent
// folder, and the helpers that return a code (DeleteFileW, DeleteEmptyDirectory, the last
// error of RenameDirOrFile) use it.
#pragma once

#include <cstdint>
#include <string>

#include "util/misc/WinTypes.h"

namespace TrovUtil::Fs {

// As ErrnoToWinError, but ENOENT becomes 3 when the path's parent folder does not exist
// (or is not a folder), and stays 2 when only the last component is missing.
uint32_t ErrnoToWinErrorForPath(int err, const std::string& path);

// The last Windows error code a file helper of this thread set (0 after a success).
// RenameDirOrFile, CreateDeepDirectory, DeleteDirectory, ClearDirectory and SHDelete
// return only 1/0; callers that need the reason (the rename handler) read it here.
uint32_t LastError();
void SetLastError(uint32_t code);

// For the log: the code with its meaning, "5 (access denied)"; an unknown code alone.
std::string CodeText(uint32_t code);
// For the log: errno with its meaning, "errno 28, no space left on device".
std::string ErrnoText(int err);

}  // namespace TrovUtil::Fs
