// Whole-file atomic replacement, as the stores save: a temporary file in the same folder
// (".<name>.tmp-XXXXXX", O_CLOEXEC, the given mode exactly, no umask), every byte written,
// fsync, rename over the target, fsync of the folder. On any failure the temporary file is
// removed and the old file stays as it was. A target that is a symbolic link is replaced
// by the new file (the link itself, not what it points to). A process killed in the middle
// leaves its temporary file behind; RemoveStaleTempFiles clears those at the next start.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace TrovUtil::Fs {

// Returns 0 or a Windows error code (2/3 for a missing folder, 5, 112 for a full disk...).
uint32_t WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0644);

// True for the name of a temporary file of WriteFileAtomic: ".<name>.tmp-XXXXXX", six
// letters or digits at the end, a name of at least one character.
bool IsAtomicTempName(std::string_view name);

// Removes the temporary files interrupted saves left in folder: regular files (not links,
// not folders) directly in it whose names IsAtomicTempName accepts; nothing else is touched.
// With modifiedBefore only files last changed before that moment go, so that a save another
// process has just begun is left alone; without it the caller makes sure no save into the
// folder runs meanwhile (a lock the savers share). Returns how many were removed; failures
// are logged.
size_t RemoveStaleTempFiles(
    const std::string& folder,
    std::optional<std::chrono::system_clock::time_point> modifiedBefore = std::nullopt);

// Test hook: replaces write(2) for WriteFileAtomic (all threads). Same contract as write:
// bytes written, or -1 with errno set. An empty function restores write(2).
using WriteHook = std::function<ssize_t(int fd, const void* buf, size_t count)>;
void SetAtomicWriteHook(WriteHook hook);

// A hook that writes the first n bytes of the file and then fails with errno err.
// Each call of WriteFileAtomic is counted from its own first byte.
WriteHook FailAfterBytes(size_t n, int err = 28 /* ENOSPC */);

// Restores write(2) at the end of a scope (tests).
class ScopedAtomicWriteHook {
public:
    explicit ScopedAtomicWriteHook(WriteHook hook) { SetAtomicWriteHook(std::move(hook)); }
    ~ScopedAtomicWriteHook() { SetAtomicWriteHook({}); }
    ScopedAtomicWriteHook(const ScopedAtomicWriteHook&) = delete;
    ScopedAtomicWriteHook& operator=(const ScopedAtomicWriteHook&) = delete;
};

}  // namespace TrovUtil::Fs
