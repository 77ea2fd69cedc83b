// File access of the block transfers, shared by the GetFile, PutFile and LockFile handlers
// and by the client's copy commands for their local side: opening a regular file in the
// shared mode (with the retries a file briefly in use gets), and reading or writing one
// whole block at an offset.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/access/PathResolver.h"
#include "util/fs/UniqueFd.h"

namespace TrovCore {

// The "no handle" value of a block request: its low 32 bits are all ones.
inline constexpr int64_t NO_FILE_HANDLE = 0x00000000FFFFFFFFll;
inline bool IsNoFileHandle(int64_t handle) {
    return (static_cast<uint64_t>(handle) & 0xFFFFFFFFull) == 0xFFFFFFFFull;
}

// Attempts of a transfer's open of a file that is in use or missing (Timings()).
int TransferOpenAttempts();

// Opens an existing regular file for reading or writing, shared (LOCK_SH), in up to
// `attempts` tries Timings().transferOpenPauseMs apart (stop, when given, ends the tries early).
// A file opened for writing whose owner write bit is clear, and anything that is not a
// regular file, are refused with access denied. Returns 0 and sets out, or the Windows-style
// code of the last failure (32 when another open holds the file).
uint32_t OpenForTransfer(const CResolvedPath& path, bool forWrite, int attempts,
                         const std::function<bool()>& stop, TrovUtil::UniqueFd& out);

// The result code of a failed transfer open: sharing violation 19, anything else 4.
uint8_t TransferOpenResult(uint32_t winError);

// A handler's open of a block request's path: the path resolved for the handler's peer
// (resolve), refused unless a transfer may name it, then opened as OpenForTransfer does with
// TransferOpenAttempts() tries. Returns 0 and sets out, or the reply code (4 for an empty path,
// 3 for a path out of reach, 19 or 4 for a failed open). who names the command in the log.
uint8_t OpenRequestPath(const std::string& wirePath, bool forWrite,
                        const std::function<uint8_t(const std::string&, CResolvedPath&)>& resolve,
                        const std::function<bool()>& stop, const char* who,
                        TrovUtil::UniqueFd& out);

// Reads len bytes at offset; bytes past the end of the file read as zero. False (errno set)
// when reading fails.
bool ReadBlockAt(int fd, uint64_t offset, uint8_t* data, uint32_t len);
// Writes len bytes at offset, all of them. False (errno set) when writing fails.
bool WriteBlockAt(int fd, uint64_t offset, const uint8_t* data, uint32_t len);

// What a transfer may name: the operand rule of the resolver (never the drive root itself
// for a remote peer).
inline bool IsTransferScope(const CResolvedPath& path) {
    return IsOperandScope(path);
}

// Resolves a path of this PC for the client's own side of a copy: a path relative to the
// shared drive or an absolute local path. False when it names nothing here.
bool ResolveLocalPath(const std::string& path, CResolvedPath& out);

}  // namespace TrovCore
