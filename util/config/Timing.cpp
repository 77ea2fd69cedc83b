// The process-wide timing object, and the one of the calling thread's context.
#include "util/config/Timing.h"

#include "util/context/ThreadContext.h"

namespace TrovUtil {

Timing& Timings() {
    static Timing timing;  // trivially destructible: usable until the process ends
    Timing* own = CurrentThreadContext().timing;
    return own != nullptr ? *own : timing;
}

}  // namespace TrovUtil
