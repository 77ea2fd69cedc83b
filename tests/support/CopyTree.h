// Test helper for copies: a tree with the cases a copy must get right (nested folders, an empty
// folder, an empty file, files of 4 MiB exactly and 4 MiB + 1, names outside ASCII), files of
// a recognisable pattern, and a snapshot of a tree to compare a copy with its source.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "tests/support/TempDir.h"

namespace TrovTest {

// size bytes that differ from block to block (a misplaced block shows).
inline std::string Pattern(uint64_t size, char seed) {
    std::string s(size, '\0');
    for (uint64_t i = 0; i < size; ++i)
        s[i] = static_cast<char>(seed + (i * 7 + i / 4096) % 251);
    return s;
}

inline void MakeCopyTree(const std::string& top) {
    constexpr uint64_t kMiB = 1024 * 1024;
    MakeDirs(top + "/nested/deeper");
    MakeDirs(top + "/empty folder");
    WriteFile(top + "/empty.txt", "");
    WriteFile(top + "/four.bin", Pattern(4 * kMiB, 'a'));
    WriteFile(top + "/nested/four plus one.bin", Pattern(4 * kMiB + 1, 'b'));
    WriteFile(top +
                  "/nested/deeper/\xC3\xBC"
                  "ber \xE2\x9C\x93.txt",
              "unicode");
    WriteFile(top + "/nested/small.txt", "small");
}

// Relative path -> contents ("<dir>" for a folder); empty when top does not exist.
inline std::map<std::string, std::string> Snapshot(const std::string& top) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    if (!fs::exists(top))
        return out;
    for (const auto& e : fs::recursive_directory_iterator(top))
        out[fs::relative(e.path(), top).string()] =
            e.is_directory() ? "<dir>" : ReadFile(e.path().string());
    return out;
}

}  // namespace TrovTest
