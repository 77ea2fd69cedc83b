// The connection monitor's thread: its passes, the question after the parent was lost and
// the three ways on from it.
#include "app/monitor/ConnectionMonitor.h"

#include <chrono>
#include <system_error>

#include "app/commands/CommandWait.h"
#include "app/monitor/EasyNetwork.h"
#include "app/monitor/MonitorRecovery.h"
#include "app/monitor/MonitorTexts.h"
#include "app/session/SessionObserver.h"
#include "core/command/GetTrovModeChangeTimeCommand.h"
#include "net/device/TrovNetApi.h"
#include "net/http/CancelToken.h"
#include "net/wlan/WlanApi.h"
#include "shared/Constants.h"
#include "util/config/Timing.h"
#include "util/context/ThreadContext.h"
#include "util/log/Logger.h"
#include "util/sync/StopSignal.h"

namespace TrovApp {

// What one run of the monitor thread is stopped and woken by.
struct CConnectionMonitor::RunState {
    TrovUtil::CStopSignal stop;              // every sleep, wait and question
    TrovNet::CCancelToken cancel;            // the device exchange under way
    Socket::CancelFlag commandCancel{0};     // the slot query under way
    std::atomic<bool> cancelWaiting{false};  // the waiting window's cancel button was pressed
};

namespace {

Question ConnectionLostQuestion() {
    Question q;
    q.id = QuestionId::ConnectionLost;
    q.captionId = kTextMonitorCaption;
    q.answers = {Answer::Wait, Answer::TakeOver, Answer::SwitchOff};
    // Waiting changes nothing on the device; it is also what a session without anyone to
    // ask does.
    q.safeDefault = Answer::Wait;
    return q;
}

Question ConfirmSwitchOffQuestion() {
    Question q;
    q.id = QuestionId::ConfirmSwitchOff;
    q.captionId = kTextMonitorCaption;
    q.answers = {Answer::Yes, Answer::No};
    q.safeDefault = Answer::No;
    return q;
}

}  // namespace

CConnectionMonitor::CConnectionMonitor(IMonitorHost& host) : m_host(host) {}

CConnectionMonitor::~CConnectionMonitor() {
    Stop();
}

bool CConnectionMonitor::Start() {
    if (m_runThread.load() == std::this_thread::get_id()) {
        TROV_LOG_ERROR("%s", "the connection monitor cannot restart itself from its own thread");
        return false;
    }
    std::lock_guard<std::mutex> life(m_lifeLock);
    // One monitor at a time: a running one ends before the new one begins.
    StopLocked();
    RunState* run = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_runLock);
        m_pRun = std::make_unique<RunState>();
        run = m_pRun.get();
        m_bRunning = true;
    }
    try {
        m_thread = TrovUtil::StartThread([this, run] { Run(*run); });
    } catch (const std::system_error& e) {
        TROV_LOG_ERROR("connection monitor thread not started: %s", e.what());
        std::lock_guard<std::mutex> guard(m_runLock);
        m_pRun.reset();
        m_bRunning = false;
        m_ended.notify_all();
        return false;
    }
    return true;
}

void CConnectionMonitor::Stop() {
    // On its own thread (from inside an observer) the monitor can only be asked to end: it
    // does so as soon as the caller returns, and whoever starts or stops it next joins it.
    if (m_runThread.load() == std::this_thread::get_id()) {
        std::lock_guard<std::mutex> guard(m_runLock);
        if (m_pRun)
            SignalStop(*m_pRun);
        return;
    }
    std::lock_guard<std::mutex> life(m_lifeLock);
    StopLocked();
}

void CConnectionMonitor::SignalStop(RunState& rs) {
    rs.stop.Stop();
    rs.cancel.Cancel();
    rs.commandCancel = 1;
}

void CConnectionMonitor::StopLocked() {
    {
        std::lock_guard<std::mutex> guard(m_runLock);
        if (m_pRun)
            SignalStop(*m_pRun);
    }
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard<std::mutex> guard(m_runLock);
    m_pRun.reset();
    m_bRunning = false;
    m_ended.notify_all();
}

void CConnectionMonitor::CancelWaiting() {
    std::lock_guard<std::mutex> guard(m_runLock);
    if (m_pRun) {
        m_pRun->cancelWaiting = true;
        m_pRun->stop.Notify();
    }
}

bool CConnectionMonitor::IsRunning() const {
    std::lock_guard<std::mutex> guard(m_runLock);
    return m_bRunning;
}

bool CConnectionMonitor::WaitUntilEnded(int64_t limitMs) const {
    std::unique_lock<std::mutex> lock(m_runLock);
    if (limitMs < 0) {
        m_ended.wait(lock, [this] { return !m_bRunning; });
        return true;
    }
    return m_ended.wait_for(lock, std::chrono::milliseconds(limitMs),
                            [this] { return !m_bRunning; });
}

TrovGlobal::CLIENTLISTINFO CConnectionMonitor::StoredSlot() const {
    std::lock_guard<std::mutex> guard(m_slotLock);
    return m_slot;
}

int64_t CConnectionMonitor::Now() const {
    if (m_clock)
        return m_clock();
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void CConnectionMonitor::Run(RunState& rs) {
    m_runThread = std::this_thread::get_id();
    // Every device exchange of this thread obeys the run's token.
    TrovNet::CCancelScope scope(rs.cancel);
    CMonitorRecovery recovery(m_host, rs.stop, &rs.cancel);
    TROV_LOG_INFO("connection monitor started");
    m_bSawParent = false;
    if (rs.stop.SleepFor(TrovUtil::Timings().monitorFirstPassDelayMs)) {
        m_host.ModeChangeSlots().Clear();
        m_llChangeTime = 0;
        for (;;) {
            const bool wifi = m_host.Global().nSoftwareType.load() == 1;
            const Next next = wifi ? WifiPass(rs, recovery) : UsbPass(rs, recovery);
            if (next == Next::End || rs.stop.IsStopped())
                break;
            if (next == Next::AtOnce)
                continue;
            const TrovUtil::Timing& t = TrovUtil::Timings();
            const int64_t pause = next == Next::IdleStep ? t.monitorIdleStepMs
                                  : wifi                 ? t.monitorWifiPassMs
                                                         : t.monitorUsbPassMs;
            if (!rs.stop.SleepFor(pause))
                break;
        }
    }
    CloseWindow(recovery);
    TROV_LOG_INFO("connection monitor ended%s", rs.stop.IsStopped() ? " (stopped)" : "");
    m_runThread = std::thread::id();
    std::lock_guard<std::mutex> guard(m_runLock);
    m_bRunning = false;
    m_ended.notify_all();
}

CConnectionMonitor::Next CConnectionMonitor::UsbPass(RunState& rs, CMonitorRecovery& recovery) {
    TrovGlobal::GlobalData& g = m_host.Global();
    unsigned mode = 0;
    const bool read = recovery.ReadDeviceMode(mode);
    if (rs.stop.IsStopped())
        return Next::End;
    // The monitor watches a child device. A device that reports mode 0 has become a parent
    // by other means (the Wi-Fi setup, another program): its PC answers children itself and
    // has nobody to ask, so this pass keeps the mode it read, asks nobody and shows nothing.
    // The passes go on, so that the watch resumes if the device becomes a child again. A
    // device that cannot be read is treated as the child it was started for.
    if (read && mode == 0) {
        if (!m_bSawParent)
            TROV_LOG_INFO("%s", "the device reports mode 0 (parent): nothing to watch for now");
        m_bSawParent = true;
        g.nTrovMode = 0;
        return Next::PassPeriod;
    }
    m_bSawParent = false;
    g.nTrovMode = 1;
    if (g.strTrovAPIP.Value().empty())
        return Next::IdleStep;

    TrovGlobal::CLIENTLISTINFO record;
    record.SetClientIP(g.strLocalIP.Value());
    record.llClientTime = Now();
    // A cancel left over from a closed window is taken and dropped here.
    TakeCancel(rs);
    if (QueryModeChangeTime(rs, record)) {
        m_llChangeTime = record.llClientTime;
        std::lock_guard<std::mutex> guard(m_slotLock);
        m_slot = record;
        return Next::PassPeriod;
    }
    if (rs.stop.IsStopped())
        return Next::End;
    return OnParentLost(rs, recovery);
}

CConnectionMonitor::Next CConnectionMonitor::WifiPass(RunState& rs, CMonitorRecovery& recovery) {
    void* handle = m_host.WlanHandle();
    TrovNet::WlanGuid guid{};
    if (handle == nullptr || TrovNet::CTrovWlanApi::GetWLanInterfaceGuid(handle, guid) != 1)
        return Next::IdleStep;
    if (m_host.Global().strGateway.Value().empty()) {
        TakeCancel(rs);
        if (recovery.ReconnectWifiToEasyNetwork() == 1)
            recovery.RefreshNetworkState();
    }
    return Next::PassPeriod;
}

bool CConnectionMonitor::QueryModeChangeTime(RunState& rs, TrovGlobal::CLIENTLISTINFO& record) {
    // The parent's PC is the ".100" host of the device network.
    const std::string apIp = m_host.Global().strTrovAPIP.Value();
    const size_t dot = apIp.rfind('.');
    if (dot == std::string::npos)
        return false;
    const std::string parent = apIp.substr(0, dot) + ".100";
    TrovCore::CGetTrovModeChangeTimeCommand cmd;
    bool cancelled = false;
    const uint32_t code = RunCommand(
        cmd, [&] { cmd.Begin(parent, m_host.PeerPort(), &record, 0, 0); }, &rs.commandCancel,
        &cancelled);
    if (cancelled)
        return false;
    if (code != TrovCore::SUCCESS) {
        TROV_LOG_INFO("the easy network's parent at %s does not answer (%u)", parent.c_str(), code);
        return false;
    }
    return true;
}

Answer CConnectionMonitor::AskConnectionLost(RunState& rs) {
    for (;;) {
        const Reply lost = AskAndWait(m_host.Asker(), ConnectionLostQuestion(), rs.stop);
        if (rs.stop.IsStopped() || lost.answer != Answer::SwitchOff)
            return lost.answer;
        const Reply confirm = AskAndWait(m_host.Asker(), ConfirmSwitchOffQuestion(), rs.stop);
        if (rs.stop.IsStopped() || confirm.answer == Answer::Yes)
            return Answer::SwitchOff;
        // Declined: the first question again.
    }
}

CConnectionMonitor::Next CConnectionMonitor::OnParentLost(RunState& rs,
                                                          CMonitorRecovery& recovery) {
    for (;;) {
        const Answer answer = AskConnectionLost(rs);
        if (rs.stop.IsStopped())
            return Next::End;
        TROV_LOG_INFO("parent lost: the user chose %s", AnswerName(answer));
        Next next;
        switch (answer) {
            case Answer::TakeOver:
                next = TakeOver(rs, recovery);
                break;
            case Answer::SwitchOff:
                next = SwitchOff(rs, recovery);
                break;
            default:
                next = WaitForParent(rs, recovery);
                break;
        }
        if (next != Next::AskAgain)
            return next;
    }
}

CConnectionMonitor::Next CConnectionMonitor::WaitForParent(RunState& rs,
                                                           CMonitorRecovery& recovery) {
    OpenWindow(recovery, kTextWaitingForParent);
    for (bool first = true;; first = false) {
        // A step of the last round may have shown its own text.
        if (!first)
            m_host.Events().OnMonitorProgress(kTextWaitingForParent);
        const int64_t now = Now();
        const int64_t changeTime = m_llChangeTime.load();
        // The parent may be back: link to it again, whether or not this PC's slot has come.
        if (recovery.RelinkIfParentVisible() == 1) {
            recovery.RefreshNetworkState();
            CloseWindow(recovery);
            return Next::PassPeriod;
        }
        if (rs.stop.IsStopped())
            return Next::End;
        // This PC's slot has begun: its device becomes the parent. A refused change is
        // tried again after the next wait (its message has been shown).
        if (changeTime != 0 && now >= changeTime && recovery.BecomeEasyNetworkParent() == 1) {
            recovery.RefreshNetworkState();
            CloseWindow(recovery);
            BecameParent();
            return Next::End;
        }
        if (rs.stop.IsStopped())
            return Next::End;
        const bool cancelled = rs.stop.WaitFor(TrovUtil::Timings().monitorWaitRoundMs,
                                               [&rs] { return rs.cancelWaiting.load(); });
        if (rs.stop.IsStopped())
            return Next::End;
        if (cancelled) {
            rs.cancelWaiting = false;
            CloseWindow(recovery);
            return Next::AskAgain;
        }
    }
}

CConnectionMonitor::Next CConnectionMonitor::TakeOver(RunState& rs, CMonitorRecovery& recovery) {
    OpenWindow(recovery, kTextTakingOver);
    if (recovery.BecomeEasyNetworkParent() != 1) {
        CloseWindow(recovery);
        return rs.stop.IsStopped() ? Next::End : Next::PassPeriod;
    }
    recovery.RefreshNetworkState();
    if (TakeCancel(rs)) {
        CloseWindow(recovery);
        return Next::AskAgain;
    }
    // Another orphaned child may have become the parent first: its "L_" network shows.
    const bool otherParent = recovery.DeviceSees(TrovGlobal::EASY_NETWORK_SSID_L);
    if (TakeCancel(rs)) {
        CloseWindow(recovery);
        return Next::AskAgain;
    }
    if (rs.stop.IsStopped())
        return Next::End;
    if (!otherParent) {
        CloseWindow(recovery);
        BecameParent();
        return Next::End;
    }
    TROV_LOG_INFO("%s", "another device is the easy network's parent: joining it as a child");
    if (recovery.RejoinEasyNetworkAsChild() == 1 && recovery.RefreshNetworkState() == 1) {
        CloseWindow(recovery);
        return Next::AtOnce;
    }
    CloseWindow(recovery);
    return rs.stop.IsStopped() ? Next::End : Next::PassPeriod;
}

CConnectionMonitor::Next CConnectionMonitor::SwitchOff(RunState& rs, CMonitorRecovery&) {
    TrovGlobal::GlobalData& g = m_host.Global();
    const std::string gateway = g.strGateway.Value();
    if (TrovNet::CTrovNetApi::EnableRadio(gateway, 0) != 1) {
        if (rs.stop.IsStopped())
            return Next::End;
        // The radio is still on: say so, and keep watching.
        TROV_LOG_ERROR("the device at %s did not switch its radio off", gateway.c_str());
        m_host.Events().OnMessage(MakeUserMessage(kTextMonitorCaption, kTextModeChangeFailed));
        return Next::PassPeriod;
    }
    TROV_LOG_INFO("the device at %s switched its radio off", gateway.c_str());
    g.vecTrovAPSSIDs.Set(std::vector<TrovGlobal::SSIDInfo>());
    m_host.Events().OnConnectionChanged();
    return Next::End;
}

void CConnectionMonitor::OpenWindow(CMonitorRecovery& recovery, uint32_t textId) {
    m_bWindowOpen = true;
    recovery.SetProgressWindowOpen(true);
    m_host.Events().OnMonitorProgress(textId);
}

void CConnectionMonitor::CloseWindow(CMonitorRecovery& recovery) {
    if (!m_bWindowOpen)
        return;
    m_bWindowOpen = false;
    recovery.SetProgressWindowOpen(false);
    m_host.Events().OnMonitorProgress(kMonitorWindowClosed);
}

bool CConnectionMonitor::TakeCancel(RunState& rs) {
    return rs.cancelWaiting.exchange(false);
}

void CConnectionMonitor::BecameParent() {
    TROV_LOG_INFO("%s", "this device is the easy network's parent now");
    m_host.ModeChangeSlots().Clear();
    m_llChangeTime = 0;
}

}  // namespace TrovApp
