// What the file jobs report through the session's observer: a job began, its progress, its
// end, and the box a delete job removed. Plain values; every field a progress window shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TrovApp {

enum class JobKind { Copy, Move, Delete };

struct JobProgress {
    uint64_t jobId = 0;
    JobKind kind = JobKind::Copy;
    uint32_t remainingItems = 0;
    uint64_t remainingBytes = 0;
    uint64_t totalBytes = 0;
    int64_t etaSeconds = -1;   // -1: not known yet
    std::string sourceFolder;  // the current source folder
    std::string currentItem;   // the item being worked on
    std::string targetFolder;  // copy and move: the destination folder
    uint32_t percent = 0;      // 0..100
};

struct JobEnd {
    uint64_t jobId = 0;
    JobKind kind = JobKind::Copy;
    uint8_t result = 0;       // the last command result that ended the job (0: success)
    bool cancelled = false;   // cancelled by the user or by CancelAll
    std::string displayName;  // the member the job delivered to, when it has one
    // Copy and move: the targets the job created and completed (every block arrived), on
    // the destination member, in the order they completed.
    std::vector<std::string> deliveredTargets;
    uint32_t skipped = 0;  // copy and move: items left out by the user's answer
};

}  // namespace TrovApp
