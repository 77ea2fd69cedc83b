// The pause after a change that the device needs before it answers again as configured.
#include "net/device/DeviceSettle.h"

#include <chrono>

#include <thread>
#include "net/http/CancelToken.h"
#include "util/config/Timing.h"

namespace TrovNet {

void WaitForDeviceToSettle() {
    const std::chrono::milliseconds pause(TrovUtil::Timings().deviceSettleWaitMs);
    // A caller that can cancel (its thread's token) is never kept waiting after a cancel.
    if (CCancelToken* token = CCancelScope::Current()) {
        token->WaitFor(pause);
        return;
    }
    std::this_thread::sleep_for(pause);
}

}  // namespace TrovNet
