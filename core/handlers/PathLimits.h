// The path-length limits the mutation handlers report as PATH_TOO_LONG (18) when a change
// fails because a folder on the way is missing: 247 UTF-16 units for a folder, 258 for a
// file, 259 when the path holds more than one separator. Lengths are of the local path.
#pragma once

#include <cstddef>
#include <string>

#include "util/text/Utf.h"

namespace TrovCore {

inline constexpr size_t kFolderPathLimit = 247;

inline size_t FilePathLimit(const std::string& path) {
    size_t separators = 0;
    for (char c : path)
        if (c == '/' || c == '\\')
            ++separators;
    return separators > 1 ? 259 : 258;
}

// True when the local path is longer than the limit for its kind.
inline bool ExceedsPathLimit(const std::string& path, bool folder) {
    const size_t limit = folder ? kFolderPathLimit : FilePathLimit(path);
    return TrovUtil::Utf16Length(path) > limit;
}

}  // namespace TrovCore
