// The pause after a change that the device needs before it answers again as configured.
#include "net/device/DeviceSettle.h"

#include <chrono>

#include "util/config/Timing.h"
#include "util/sync/Pump.h"

namespace TrovNet {

void WaitForDeviceToSettle() {
    TrovUtil::PumpingSleep(std::chrono::milliseconds(TrovUtil::Timings().deviceSettleWaitMs));
}

}  // namespace TrovNet
