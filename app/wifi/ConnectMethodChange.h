// TrovApp::CConnectMethodChange: the change of this PC's connection method that the Wi-Fi
// setup starts, on a thread of its own; one change at a time, and it outlives the dialog
// that started it (the main window keeps one object for the program's life). The change
// reports its start and its end through the session's observers (OnConnectMethodChange true,
// then false: the end always comes, also after a failure or a stop) and its failures as
// messages (caption 10024). It stops the connection monitor before it changes anything and
// starts it again after joining the easy network as a child.
//
// The list of networks that can be joined is a separate blocking call for a worker thread
// (the session's worker), so that the setup dialog never waits on the device.
//
// Stop ends every wait of the change and of running list calls at once (stop signal, cancel
// token) and joins the change's thread; the destructor stops.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "app/wifi/ConnectMethodSteps.h"
#include "util/context/ThreadContext.h"

namespace TrovApp {

class CSession;

class CConnectMethodChange {
public:
    enum class StartResult {
        Started,
        Busy,     // a change is under way: this one is refused
        Invalid,  // the request breaks the rules (CheckRequest)
    };

    // The program's form: the session's monitor host, connection monitor, asker, observers
    // and context. The session must outlive the object.
    explicit CConnectMethodChange(CSession& session);
    // The same pieces given one by one (tests): host and the monitor's control must outlive
    // the object; the change runs in the constructing thread's context.
    CConnectMethodChange(IMonitorHost& host, MonitorControl monitor);
    ~CConnectMethodChange();
    CConnectMethodChange(const CConnectMethodChange&) = delete;
    CConnectMethodChange& operator=(const CConnectMethodChange&) = delete;

    // Starts the change on its thread. Nothing is reported for a refused start.
    StartResult Start(const ConnectRequest& request);
    // Ends the change under way and the list calls running, at once; returns once the
    // change's thread has ended (its end notification has been sent). Any thread.
    void Stop();
    // True from a successful Start until the change's thread has ended.
    bool IsRunning() const;
    // Waits up to limitMs (negative: no limit) for the change to end; true when none runs.
    bool WaitUntilEnded(int64_t limitMs) const;

    // The networks that can be joined (see CConnectMethodSteps); blocks, so call it on a
    // worker. Several may run at a time and beside a change; Stop ends them with false.
    bool ListJoinableNetworks(std::vector<JoinableNetwork>& out);
    // Ends the list calls under way (with false) and leaves a change running (a closed
    // dialog no longer wants its list).
    void CancelLists();

    // Replaces the change's own waits (tests); set before Start.
    void SetTiming(const ConnectMethodTiming& timing) { m_timing = timing; }

    // 0 when the request may be started in this connection kind (wifiMode: this PC reaches
    // the device over Wi-Fi), else the catalogue number saying why not.
    static uint32_t CheckRequest(const ConnectRequest& request, bool wifiMode);

private:
    struct RunState;
    void Run(RunState& state, ConnectRequest request);
    void JoinFinished();

    std::unique_ptr<IMonitorHost> m_ownHost;  // the session's, when built from one
    IMonitorHost& m_host;
    MonitorControl m_monitor;
    TrovUtil::ThreadContext m_context;
    ConnectMethodTiming m_timing;

    std::mutex m_lifeLock;  // Start and Stop take turns
    std::thread m_thread;
    std::unique_ptr<RunState> m_pRun;

    mutable std::mutex m_stateLock;
    mutable std::condition_variable m_ended;
    bool m_bRunning = false;
    std::set<RunState*> m_lists;  // list calls under way
};

}  // namespace TrovApp
