// Running the blocks of one file transfer.
#include "tools/cli/BlockTransfer.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "core/protocol/Codes.h"

namespace TrovCli {

namespace {
// How long EndJob may wait for each command still in flight once the run stops.
constexpr uint32_t kCancelWaitMs = 2000;

// A running block command together with its byte count, so a finished block can be added to the
// done total.
struct InFlight {
    std::unique_ptr<TrovCore::CCopyFileCommand> cmd;
    uint32_t len = 0;
};
}  // namespace

uint32_t LocalSourceStamp(const std::string& path, SourceStamp& out) {
    struct stat st {};
    // A missing file or a missing folder on the way gives NOT_FOUND; any other stat failure gives
    // ACCESS_DENIED.
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? TrovCore::NOT_FOUND : TrovCore::ACCESS_DENIED;
    // A folder or any other non-regular file counts as not found.
    if (!S_ISREG(st.st_mode))
        return TrovCore::NOT_FOUND;
    out.size = static_cast<uint64_t>(st.st_size);
    // Seconds and nanoseconds are folded into one nanosecond count: 2 s and 5 ns give 2000000005.
    out.writeTime = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000ull +
                    static_cast<uint64_t>(st.st_mtim.tv_nsec);
    return 0;
}

uint32_t RunBlocks(const CliContext& ctx, const BlockRun& run, CProgressBar& progress) {
    const uint64_t size = run.source.size;
    std::vector<InFlight> flying;
    uint64_t next = 0;  // offset of the next block to start
    uint64_t done = 0;
    uint32_t failure = 0;
    // The loop runs until a failure, or until every block has started and none is still in flight.
    // A zero-size source skips it entirely.
    while (failure == 0 && (next < size || !flying.empty())) {
        if (ctx.Interrupted()) {
            failure = TrovCore::CANCELLED;
            break;
        }
        // The queue is topped up to ten commands. The last block may be short: 10 MiB gives blocks
        // of 4, 4 and 2 MiB.
        while (flying.size() < kBlocksInFlight && next < size) {
            const uint64_t left = size - next;
            const uint32_t len = left < kBlockSize ? static_cast<uint32_t>(left) : kBlockSize;
            flying.push_back({run.start(next, len), len});
            next += len;
        }
        bool progressed = false;
        for (auto it = flying.begin(); it != flying.end();) {
            if (!it->cmd->IsEnded()) {
                ++it;
                continue;
            }
            progressed = true;
            const uint32_t code = it->cmd->GetLastError();
            // A block lost to a connection error is redone in place up to kBlockRedoLimit times,
            // so it runs at most four times in all.
            if (code == TrovCore::COMMUNICATION_ERROR &&
                it->cmd->GetCommunicationRetryCount() < kBlockRedoLimit && !ctx.Interrupted()) {
                it->cmd->IncreaseCommunicationRetryCount();
                it->cmd->Redo();
                ++it;
                continue;
            }
            if (code != 0) {
                failure = code;
                // The failed command stays in flying, so the EndJob pass below also ends it.
                break;
            }
            done += it->len;
            it = flying.erase(it);
        }
        progress.Update(done);
        // The 1 ms pause applies only when no command ended, which keeps the loop from spinning.
        if (!progressed)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (InFlight& f : flying)
        f.cmd->EndJob(kCancelWaitMs);
    if (failure == 0)
        progress.Update(done);
    // The stamp is checked only after every block succeeded. An unchanged size but a new write
    // time still counts as kSourceChanged.
    if (failure == 0 && run.restamp) {
        SourceStamp now;
        failure = run.restamp(now);
        if (failure == 0 && !(now == run.source))
            failure = kSourceChanged;
    }
    return failure;
}

}  // namespace TrovCli
