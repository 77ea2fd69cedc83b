// Waiting for a begun peer command without polling, for worker threads and tools: the wait
// blocks on the command's end signal and on the caller's cancel flag. A cancel ends the
// command (EndJob) before the wait returns, so the command object may be destroyed then.
#pragma once

#include <cstdint>
#include <functional>

#include "core/command/Command.h"

namespace TrovApp {

// How long a cancelled command is given to end, per round of EndJob.
inline constexpr uint32_t kCommandEndJobMs = 30000;

// Waits until cmd has ended (at once when it has). True when it ended; false when the cancel
// flag was set first: the command has then been ended with EndJob(kCommandEndJobMs).
bool WaitForCommand(TrovCore::CCommand& cmd, const Socket::CancelFlag* cancel);

// Runs begin (which begins cmd, normally on its own thread) and waits for the end. Returns
// the command's result; 0 when the cancel flag is set, before or during the run (the command
// is then not begun, or ended). cancelled, when given, tells which.
uint32_t RunCommand(TrovCore::CCommand& cmd, const std::function<void()>& begin,
                    const Socket::CancelFlag* cancel, bool* cancelled = nullptr);

}  // namespace TrovApp
