// The connection-method change's thread, its start and stop, and the joinable-network list.
#include "app/wifi/ConnectMethodChange.h"

#include "app/monitor/ConnectionMonitor.h"
#include "app/session/Session.h"
#include "app/session/SessionMonitorHost.h"
#include "app/wifi/ConnectMethod.h"
#include "app/wifi/NetworkInputRules.h"
#include "net/http/CancelToken.h"
#include "util/log/Logger.h"
#include "util/sync/StopSignal.h"

namespace TrovApp {

// Both signals are set together, so waits on the stop signal and network calls made under the
// token's cancel scope both end.
struct CConnectMethodChange::RunState {
    TrovUtil::CStopSignal stop;
    TrovNet::CCancelToken cancel;
    void Signal() {
        stop.Stop();
        cancel.Cancel();
    }
};

namespace {

// The lambdas hold the session by reference; stop does nothing while session.Monitor() returns
// null.
MonitorControl SessionMonitorControl(CSession& session) {
    MonitorControl control;
    control.stop = [&session] {
        if (CConnectionMonitor* monitor = session.Monitor())
            monitor->Stop();
    };
    control.start = [&session] { session.StartConnectionMonitor(); };
    return control;
}

}  // namespace

// The context is read by a call made through session.Run, and the change's thread later runs in
// that context rather than the constructing thread's.
CConnectMethodChange::CConnectMethodChange(CSession& session)
    : m_ownHost(std::make_unique<CSessionMonitorHost>(session)),
      m_host(*m_ownHost),
      m_monitor(SessionMonitorControl(session)),
      m_context(session.Run([] { return TrovUtil::CurrentThreadContext(); })) {}

CConnectMethodChange::CConnectMethodChange(IMonitorHost& host, MonitorControl monitor)
    : m_host(host), m_monitor(std::move(monitor)), m_context(TrovUtil::CurrentThreadContext()) {}

CConnectMethodChange::~CConnectMethodChange() {
    Stop();
}

// Easy network and none need no input. An own network is refused over Wi-Fi, then the name, the
// presence of a pass phrase and its rules are checked in that order, and the first failure's text
// is returned.
uint32_t CConnectMethodChange::CheckRequest(const ConnectRequest& request, bool wifiMode) {
    switch (request.method) {
        case kMethodEasyNetwork:
        case kMethodNone:
            return 0;
        case kMethodOwnNetwork:
            if (wifiMode)
                return kTextOwnNetworkFailed;
            if (const uint32_t r = CheckOwnNetworkName(request.name))
                return r;
            if (request.passPhrase.empty())
                return kTextEnterPassPhrase;
            return CheckPassPhrase(request.passPhrase);
        case kMethodJoinNetwork:
            return IsValidNetworkName(request.name) ? 0 : kTextChooseNetwork;
        default:
            return kTextChooseNetwork;
    }
}

CConnectMethodChange::StartResult CConnectMethodChange::Start(const ConnectRequest& request) {
    std::lock_guard<std::mutex> life(m_lifeLock);
    // Software type 1 is the connection kind passed as wifiMode.
    if (CheckRequest(request, m_host.Global().nSoftwareType.load() == 1) != 0)
        return StartResult::Invalid;
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        if (m_bRunning)
            return StartResult::Busy;
        // The flag is set before the thread exists and cleared by Run at its end, so a Start while
        // a change runs is refused as Busy.
        m_bRunning = true;
    }
    // A previous change has already cleared m_bRunning, but its thread may still be exiting. It is
    // joined before its RunState is replaced, since that thread holds a pointer to it.
    JoinFinished();
    m_pRun = std::make_unique<RunState>();
    try {
        // The thread gets the RunState pointer and its own copy of the request, so the caller's
        // request may go away.
        m_thread = std::thread([this, state = m_pRun.get(), request] {
            TrovUtil::CThreadContextScope scope(m_context);
            Run(*state, request);
        });
    } catch (const std::system_error& e) {
        TROV_LOG_ERROR("the connection method change cannot start a thread: %s", e.what());
        // Without a thread no Run will clear the flag, so it is cleared here and the request is
        // reported as Busy.
        std::lock_guard<std::mutex> guard(m_stateLock);
        m_bRunning = false;
        return StartResult::Busy;
    }
    return StartResult::Started;
}

void CConnectMethodChange::Run(RunState& state, ConnectRequest request) {
    CConnectMethodSteps steps(m_host, state.stop, state.cancel, m_timing, m_monitor);
    steps.Change(request);
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        // The flag is cleared only after Change has sent its end notification, so IsRunning and
        // WaitUntilEnded see the end after the observers do.
        m_bRunning = false;
    }
    m_ended.notify_all();
}

void CConnectMethodChange::JoinFinished() {
    if (m_thread.joinable())
        m_thread.join();
}

void CConnectMethodChange::Stop() {
    std::lock_guard<std::mutex> life(m_lifeLock);
    if (m_pRun)
        m_pRun->Signal();
    {
        // List calls end with false once signalled; they must be gone before the object.
        std::unique_lock<std::mutex> lock(m_stateLock);
        // List calls keep their RunState on their own stack and use this object's host and timing,
        // so Stop waits until each has removed itself.
        for (RunState* list : m_lists)
            list->Signal();
        m_ended.wait(lock, [this] { return m_lists.empty(); });
    }
    // The join comes after the lists are gone; m_lifeLock keeps Start from starting another change
    // meanwhile.
    JoinFinished();
    m_pRun.reset();
}

bool CConnectMethodChange::IsRunning() const {
    std::lock_guard<std::mutex> guard(m_stateLock);
    return m_bRunning;
}

bool CConnectMethodChange::WaitUntilEnded(int64_t limitMs) const {
    std::unique_lock<std::mutex> lock(m_stateLock);
    auto idle = [this] { return !m_bRunning; };
    if (limitMs < 0) {
        m_ended.wait(lock, idle);
        return true;
    }
    // wait_for with a predicate returns the predicate's value, so false means the change still
    // runs at the limit.
    return m_ended.wait_for(lock, std::chrono::milliseconds(limitMs), idle);
}

void CConnectMethodChange::CancelLists() {
    std::lock_guard<std::mutex> guard(m_stateLock);
    for (RunState* list : m_lists)
        list->Signal();
}

bool CConnectMethodChange::ListJoinableNetworks(std::vector<JoinableNetwork>& out) {
    // The state lives on this call's stack; registering it lets Stop and CancelLists signal this
    // call.
    RunState state;
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        m_lists.insert(&state);
    }
    bool ok = false;
    {
        // The steps object is scoped so it is destroyed before the state is deregistered.
        CConnectMethodSteps steps(m_host, state.stop, state.cancel, m_timing, m_monitor);
        ok = steps.ListJoinableNetworks(out);
    }
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        m_lists.erase(&state);
    }
    // Wakes a Stop waiting for the list set to become empty.
    m_ended.notify_all();
    return ok;
}

}  // namespace TrovApp
