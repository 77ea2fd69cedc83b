// The client's copy engine for whole files: the file is cut into 4 MiB blocks, one block
// command each, with up to ten commands in flight. A block that fails for a lost connection
// is run again a few times; any other failure, or an interrupt, cancels the rest. A copy is
// only reported whole when its source is still the same file version at the end as at the
// start (SourceStamp).
//
// This engine serves the client until the file-operation manager's copy jobs exist; then
// get and put become those jobs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/command/CopyFileCommand.h"
#include "tools/cli/CliContext.h"
#include "tools/cli/Progress.h"

namespace TrovCli {

inline constexpr uint32_t kBlockSize = 4u * 1024u * 1024u;
inline constexpr unsigned kBlocksInFlight = 10;
inline constexpr unsigned kBlockRedoLimit = 3;  // re-runs of one block after a lost link
inline constexpr int64_t kNoFileHandle = -1;

// One version of a copy's source: its size and last-write time (FILETIME for a member's file,
// nanoseconds since 1970 for a local one; a stamp is only compared with one of its own kind).
// A source truncated during a copy still gives full blocks (of zeros past its new end), and
// one replaced by a rename gives blocks of two files; both change the stamp, so a copy is
// sound only when the source's stamp at the end equals the one at the start.
struct SourceStamp {
    uint64_t size = 0;
    uint64_t writeTime = 0;
    bool operator==(const SourceStamp&) const = default;
};

// A local file's stamp; 0, or the result code (3 missing, 4 unreadable).
uint32_t LocalSourceStamp(const std::string& path, SourceStamp& out);

// RunBlocks' result when every block arrived but the source's stamp changed meanwhile.
inline constexpr uint32_t kSourceChanged = 0x100;

struct BlockRun {
    SourceStamp source;  // read before the first block; source.size is the copy's size
    // A new block command, begun (not blocking) for the block at offset with len bytes.
    std::function<std::unique_ptr<TrovCore::CCopyFileCommand>(uint64_t offset, uint32_t len)> start;
    // Reads the source's stamp again after the last block: 0 and the stamp, or a result code.
    std::function<uint32_t(SourceStamp& now)> restamp;
};

// Runs every block; the result code of the first failed block (0 when all succeeded and the
// source is unchanged), kSourceChanged, or TrovCore::CANCELLED when the context was
// interrupted. The caller discards the target on any result but 0.
uint32_t RunBlocks(const CliContext& ctx, const BlockRun& run, CProgressBar& progress);

}  // namespace TrovCli
