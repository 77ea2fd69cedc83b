// The network library's pointer to the program's global data block.
#include "net/discovery/NetGlobal.h"

#include <atomic>

#include "util/context/ThreadContext.h"

namespace TrovNet {

namespace {
std::atomic<TrovGlobal::GlobalData*> g_pGlobalData{nullptr};
}

void SetGlobalDataPointer(TrovGlobal::GlobalData* data) {
    g_pGlobalData.store(data, std::memory_order_release);
}

TrovGlobal::GlobalData* GlobalDataPointer() {
    if (void* own = TrovUtil::CurrentThreadContext().net)
        return static_cast<TrovGlobal::GlobalData*>(own);
    return g_pGlobalData.load(std::memory_order_acquire);
}

}  // namespace TrovNet
