// The client's copy engine for whole files: the file is cut into 4 MiB blocks, one block
// command each, with up to ten commands in flight. A block that fails for a lost connection
// is run again a few times; any other failure, or an interrupt, cancels the rest.
//
// This engine serves the client until the file-operation manager's copy jobs exist; then
// get and put become those jobs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/command/CopyFileCommand.h"
#include "tools/cli/CliContext.h"
#include "tools/cli/Progress.h"

namespace TrovCli {

inline constexpr uint32_t kBlockSize = 4u * 1024u * 1024u;
inline constexpr unsigned kBlocksInFlight = 10;
inline constexpr unsigned kBlockRedoLimit = 3;  // re-runs of one block after a lost link
inline constexpr int64_t kNoFileHandle = -1;

struct BlockRun {
    uint64_t size = 0;
    // A new block command, begun (not blocking) for the block at offset with len bytes.
    std::function<std::unique_ptr<TrovCore::CCopyFileCommand>(uint64_t offset, uint32_t len)> start;
};

// Runs every block; the result code of the first failed block (0 when all succeeded), or
// TrovCore::CANCELLED when the context was interrupted.
uint32_t RunBlocks(const CliContext& ctx, const BlockRun& run, CProgressBar& progress);

}  // namespace TrovCli
