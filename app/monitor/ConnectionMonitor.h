// TrovApp::CConnectionMonitor: keeps this PC on the easy network when the network's parent
// goes away. One thread per running monitor:
//   - device on USB (a child device): once a minute the parent's PC (the device network's
//     ".100" host) is asked for a mode-change slot. When it does not answer, the user is
//     asked (ConnectionLost) to wait, to take over or to switch off:
//       wait: the waiting window looks every ten seconds whether the parent's "L_" network
//         is in reach again and relinks to it; once this PC's slot has passed, it makes its
//         own device the parent instead;
//       take over: this device becomes the parent; if another device did so first (its "L_"
//         network is seen), this device joins that one as a child again;
//       switch off (confirmed by ConfirmSwitchOff): the device's radio goes off.
//   - device over Wi-Fi: every ten seconds, when this PC has lost the device's address, its
//     Wi-Fi adapter is reconnected to the "L_" network if that is in reach.
// The monitor ends when this device has become the parent, when the radio was switched off,
// or when it is stopped.
//
// Stop ends every sleep, question and wait at once (stop signal), the device exchange under
// way (cancel token) and the slot query under way (its cancel flag), then joins the thread.
// Waits on this PC's Wi-Fi connection keep their own short limit. The waiting window's
// cancel button calls CancelWaiting.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "app/monitor/MonitorHost.h"
#include "app/session/AskUser.h"
#include "shared/ClientListInfo.h"

namespace TrovApp {

class CMonitorRecovery;

class CConnectionMonitor {
public:
    using Clock = std::function<int64_t()>;  // seconds since 1970-01-01 UTC

    // The host must outlive the object.
    explicit CConnectionMonitor(IMonitorHost& host);
    ~CConnectionMonitor();  // stops a running monitor
    CConnectionMonitor(const CConnectionMonitor&) = delete;
    CConnectionMonitor& operator=(const CConnectionMonitor&) = delete;

    // Starts the monitor thread; a running one is stopped first. The thread carries the
    // calling thread's context (util/context/ThreadContext.h). False when no thread can be
    // started, or when called on the monitor's own thread.
    bool Start();
    // Stops the monitor and waits for its thread; nothing when none runs. Safe from any
    // thread; called on the monitor's own thread (from inside an observer) it only asks.
    void Stop();
    // The waiting window's cancel button: the window closes and the question comes again.
    // Ignored while no waiting or take-over step can take it.
    void CancelWaiting();

    // True from Start until the monitor thread has ended.
    bool IsRunning() const;
    // Waits up to limitMs (negative: no limit) for the monitor thread to end by itself;
    // true when none runs.
    bool WaitUntilEnded(int64_t limitMs) const;

    // The stored slot of this PC as a child: the moment it may take over, on this PC's clock
    // (0: none), and the parent's last answer.
    int64_t StoredChangeTime() const { return m_llChangeTime.load(); }
    TrovGlobal::CLIENTLISTINFO StoredSlot() const;

    // The clock the slot times are compared with; the system clock unless replaced (tests).
    // Set it before Start.
    void SetClock(Clock clock) { m_clock = std::move(clock); }

private:
    struct RunState;
    // How a pass or a recovery ends: after the pass period, at once, or with the monitor.
    enum class Next { PassPeriod, AtOnce, IdleStep, End, AskAgain };

    // Stops the running monitor and joins it; m_lifeLock held.
    void StopLocked();
    static void SignalStop(RunState& rs);
    void Run(RunState& rs);
    Next UsbPass(RunState& rs, CMonitorRecovery& recovery);
    Next WifiPass(RunState& rs, CMonitorRecovery& recovery);
    Next OnParentLost(RunState& rs, CMonitorRecovery& recovery);
    Next WaitForParent(RunState& rs, CMonitorRecovery& recovery);
    Next TakeOver(RunState& rs, CMonitorRecovery& recovery);
    Next SwitchOff(RunState& rs, CMonitorRecovery& recovery);
    // ConnectionLost, with ConfirmSwitchOff behind its switch-off answer.
    Answer AskConnectionLost(RunState& rs);
    // The slot query to the parent's PC; true when it answered.
    bool QueryModeChangeTime(RunState& rs, TrovGlobal::CLIENTLISTINFO& record);
    void OpenWindow(CMonitorRecovery& recovery, uint32_t textId);
    void CloseWindow(CMonitorRecovery& recovery);
    // Takes the waiting window's cancel when it was pressed.
    static bool TakeCancel(RunState& rs);
    void BecameParent();
    int64_t Now() const;

    IMonitorHost& m_host;
    Clock m_clock;

    std::mutex m_lifeLock;  // Start and Stop take turns
    std::thread m_thread;

    mutable std::mutex m_runLock;  // m_pRun, and the end of a run
    mutable std::condition_variable m_ended;
    std::unique_ptr<RunState> m_pRun;
    bool m_bRunning = false;

    std::atomic<int64_t> m_llChangeTime{0};
    mutable std::mutex m_slotLock;
    TrovGlobal::CLIENTLISTINFO m_slot;
    std::atomic<std::thread::id> m_runThread{};  // the thread of the current run
    bool m_bWindowOpen = false;                  // monitor thread only
    bool m_bSawParent = false;  // monitor thread only: the device was last seen in mode 0
};

}  // namespace TrovApp
