// CFolderListWalk: walks the compact folder list of CGetFileListForCopyCommand (depth-first,
// each folder before its contents) with a stack of relative folders that starts with "\\".
// The delete job deletes files as they come and each folder as it leaves the stack (innermost
// first, the listed folder itself last); the copy job copies files and creates folders, and
// ignores what lies inside a folder it could not create.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace TrovApp {

class CFolderListWalk {
public:
    struct Actions {
        // A file entry in relFolder ("\\" or "\\a\\b\\"); false when it failed.
        std::function<bool(const std::string& relFolder, const std::string& name)> file;
        // A folder entry, once pushed: its relative folder ("\\a\\"); false when it failed.
        std::function<bool(const std::string& relFolder)> folder;
        // A relative folder leaving the stack; at the end of the list every folder left leaves,
        // "\\" (the listed folder itself) last.
        std::function<void(const std::string& relFolder)> leave;
        // Checked after every action: true ends the walk at once (nothing more leaves).
        std::function<bool()> stop;
        // Entries inside a folder whose action failed are ignored (the copy job's rule).
        bool skipInsideFailedFolder = true;
    };

    enum class Result { Done, Stopped, Malformed };

    static Result Walk(const uint8_t* data, uint32_t len, const Actions& actions);
};

}  // namespace TrovApp
