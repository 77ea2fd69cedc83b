// The process-wide timing object.
#include "util/config/Timing.h"

namespace TrovUtil {

Timing& Timings() {
    static Timing timing;
    return timing;
}

}  // namespace TrovUtil
