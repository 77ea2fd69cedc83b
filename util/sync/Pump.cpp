// The pump hook: installed by the GUI thread, run by waits on that thread.
#include "util/sync/Pump.h"

#include <mutex>
#include <thread>

namespace TrovUtil {
namespace {

std::mutex g_pumpMutex;
std::function<void()> g_hook;
std::thread::id g_pumpThread;

}  // namespace

void SetPumpHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(g_pumpMutex);
    g_hook = std::move(hook);
    g_pumpThread = std::this_thread::get_id();
}

void ClearPumpHook() {
    std::lock_guard<std::mutex> guard(g_pumpMutex);
    g_hook = nullptr;
    g_pumpThread = std::thread::id();
}

bool IsPumpThread() {
    std::lock_guard<std::mutex> guard(g_pumpMutex);
    return g_hook && g_pumpThread == std::this_thread::get_id();
}

void Pump() {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> guard(g_pumpMutex);
        if (!g_hook || g_pumpThread != std::this_thread::get_id()) return;
        hook = g_hook;
    }
    hook();  // outside the mutex: the hook may itself wait and pump
}

void PumpingSleep(std::chrono::milliseconds total, std::chrono::milliseconds slice) {
    const auto end = std::chrono::steady_clock::now() + total;
    for (;;) {
        Pump();
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(slice, end - now));
    }
}

}  // namespace TrovUtil
