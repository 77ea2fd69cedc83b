// Waiting for a command's end, cancellable from another thread.
#include "app/commands/CommandWait.h"

#include "core/protocol/Codes.h"
#include "util/log/Logger.h"

namespace TrovApp {

bool WaitForCommand(TrovCore::CCommand& cmd, const Socket::CancelFlag* cancel) {
    if (cmd.WaitDone(TrovCore::CCommand::kWaitForever, cancel))
        return true;
    // Reached only when the cancel flag was set before the command ended. EndJob then gets
    // kCommandEndJobMs to finish it before this returns false.
    cmd.EndJob(kCommandEndJobMs);
    return false;
}

uint32_t RunCommand(TrovCore::CCommand& cmd, const std::function<void()>& begin,
                    const Socket::CancelFlag* cancel, bool* cancelled) {
    const auto isSet = [cancel] { return cancel != nullptr && cancel->load() != 0; };
    bool stopped = isSet();
    if (!stopped) {
        begin();
        // The flag is checked again after a successful wait, so a cancel set just as the command
        // ended still counts as stopped.
        stopped = !WaitForCommand(cmd, cancel) || isSet();
    }
    if (cancelled != nullptr)
        *cancelled = stopped;
    if (stopped) {
        TROV_LOG_INFO("%s", "command cancelled by its caller");
        // A cancel gives SUCCESS rather than the command's error, so only *cancelled tells a
        // cancel from a real success.
        return TrovCore::SUCCESS;
    }
    return cmd.GetLastError();
}

}  // namespace TrovApp
