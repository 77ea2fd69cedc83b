// Whole-file atomic replacement, as the stores save: a temporary file in the same folder
// (".<name>.tmp-XXXXXX", O_CLOEXEC, the given mode exactly, no umask), every byte written,
// fsync, rename over the target, fsync of the folder. On any failure the temporary file is
// removed and the old file stays as it was. A target that is a symbolic link is replaced
// by the new file (the link itself, not what it points to).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace TrovUtil::Fs {

// Returns 0 or a Windows error code (2/3 for a missing folder, 5, 112 for a full disk...).
uint32_t WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0644);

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
