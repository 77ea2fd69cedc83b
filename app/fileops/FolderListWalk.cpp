// The stack walk of a folder list.
#include "app/fileops/FolderListWalk.h"

#include <vector>

#include "core/command/GetFileListForCopyCommand.h"

namespace TrovApp {

CFolderListWalk::Result CFolderListWalk::Walk(const uint8_t* data, uint32_t len, const Actions& a) {
    // Depth is a uint8_t, so no entry is deeper than 255, and this value lets every entry through.
    constexpr unsigned kNoSkip = 255;
    std::vector<std::string> stack{"\\"};
    unsigned current = 0;
    unsigned skip = kNoSkip;
    bool stopped = false;
    const auto stopNow = [&] {
        if (!stopped && a.stop && a.stop())
            stopped = true;
        return stopped;
    };
    const auto pop = [&] {
        const std::string top = stack.back();
        stack.pop_back();
        if (a.leave && !stopNow())
            a.leave(top);
    };
    const bool wellFormed = TrovCore::CGetFileListForCopyCommand::WalkList(
        data, len, [&](uint8_t depth, bool isFolder, const std::string& name) {
            if (stopped)
                return;
            // An entry at depth d belongs to the folder pushed at depth d-1. Example: current 2
            // (stack "\\", "\\a\\", "\\a\\b\\") and a depth-1 entry give n = 2, which pops both
            // folders and leaves "\\" with current 0. The size check keeps the root "\\" for the
            // final loop.
            if (depth <= current) {
                // Leave every folder down to the parent of this entry.
                for (unsigned n = current - depth + 1; n > 0 && stack.size() > 1; --n)
                    pop();
                current = depth - 1u;
                skip = kNoSkip;
            }
            if (stopped || depth > skip)
                return;
            const std::string& rel = stack.back();
            if (!isFolder) {
                if (a.file)
                    a.file(rel, name);
                stopNow();
                return;
            }
            stack.push_back(rel + name + "\\");
            current = depth;
            const bool ok = a.folder ? a.folder(stack.back()) : true;
            // A failed folder sets skip to its own depth, so deeper entries return above until a
            // later entry at its depth or higher resets skip.
            if (!stopNow() && !ok && a.skipInsideFailedFolder)
                skip = depth;
        });
    if (!wellFormed)
        return Result::Malformed;
    // Leaves the folders still open, innermost first and "\\" last; a stop halts this too.
    while (!stack.empty() && !stopped)
        pop();
    return stopped ? Result::Stopped : Result::Done;
}

}  // namespace TrovApp
