// Where the program keeps its own files (settings, user and Wi-Fi stores, chat history, log):
// the home folder, from --home DIR, else $QUILLORA_HOME, else
// ${XDG_DATA_HOME:-$HOME/.local/share}/quillora. Also where the read-only resources are.
#pragma once

#include <string>

namespace TrovUtil {

// Resolves the home folder from the command line and the environment (no trailing '/').
// Recognises "--home DIR" and "--home=DIR"; the arguments are not changed.
std::string ResolveHomeFolder(int argc, const char* const* argv);

// The process-wide home folder, set once at start-up.
void SetHomeFolder(const std::string& folder);
// The home folder of the calling thread's context (util/context/ThreadContext.h) when it has
// one, else the process-wide one.
std::string HomeFolder();

// "Misc.ini" in the home folder (the same choice as HomeFolder).
std::string MiscIniPath();

// The folder holding the text catalogue and other resources: $QUILLORA_RESOURCE_DIR, else
// <exe>/../share/quillora/resources when installed, else the source tree's resources/.
std::string ResourceFolder();

// The program's own temporary folder, $TMPDIR/quillora-<uid> (created on first use, 0700).
// A folder of that name that is not ours (another owner, a link, open to others) is not used:
// a fresh private folder is made instead.
std::string TempFolder();

}  // namespace TrovUtil
