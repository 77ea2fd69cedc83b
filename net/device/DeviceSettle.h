// The pause after a change that the device needs before it answers again as configured.
#pragma once

namespace TrovNet {

// Sleeps Timings().deviceSettleWaitMs, keeping a waiting GUI thread's windows alive.
void WaitForDeviceToSettle();

}  // namespace TrovNet
