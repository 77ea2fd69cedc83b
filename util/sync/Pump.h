// The process-wide pump hook: what a waiting thread runs so its windows stay alive. The GUI
// installs a function that processes pending events and names its own thread; without a GUI
// the hook does nothing and no thread is a pump thread.
#pragma once

#include <chrono>
#include <functional>

namespace TrovUtil {

// Installs the hook and marks the calling thread as the one it belongs to.
void SetPumpHook(std::function<void()> hook);
void ClearPumpHook();
// True on the thread that installed the hook.
bool IsPumpThread();
// Runs the hook when called on the pump thread; otherwise does nothing.
void Pump();
// Sleeps for the duration in slices of at most 'slice', pumping between slices.
void PumpingSleep(std::chrono::milliseconds total,
                  std::chrono::milliseconds slice = std::chrono::milliseconds(10));

}  // namespace TrovUtil
