// The connection-method change, joining a network, and the joinable-network list.
#include "app/wifi/ConnectMethodSteps.h"

#include <algorithm>
#include <mutex>

#include "app/monitor/EasyNetwork.h"
#include "app/monitor/MonitorTexts.h"
#include "app/session/AskUser.h"
#include "app/session/ServiceSender.h"
#include "app/session/SessionObserver.h"
#include "app/wifi/ConnectMethod.h"
#include "app/wifi/NetworkInputRules.h"
#include "core/store/WLanConnInfoManager.h"
#include "net/device/TrovNetApi.h"
#include "net/http/CancelToken.h"
#include "net/wlan/WlanApi.h"
#include "shared/Constants.h"
#include "util/log/Logger.h"
#include "util/sync/StopSignal.h"

namespace TrovApp {

namespace {

using TrovNet::CTrovNetApi;
using TrovNet::CTrovWlanApi;

constexpr const char* kDevicePrefix = "W_";  // the device's WAN side links to these
constexpr const char* kPcPrefix = "L_";      // PCs join these over Wi-Fi
// The third prefix of an own network's records, beside the device-side and PC-side ones.
constexpr const char* kOtherPrefix = "P.App_";
// The highest signal level. The level is signal / 10 clamped to 0..5, so 73 gives 5 and 42 gives
// 4.
constexpr int kMaxSignalLevel = 5;

// The Wi-Fi connection-data store has no lock of its own; the change thread and the list
// workers take turns here.
std::mutex& StoreLock() {
    // A function-local static is initialised once, even when several threads reach it first.
    static std::mutex lock;
    return lock;
}

// Looks the SSID up in the store; JoinNetwork treats an empty result as no remembered pass phrase.
std::string RememberedPassPhrase(const std::string& ssid) {
    std::lock_guard<std::mutex> guard(StoreLock());
    TrovCore::CWLanConnInfo info;
    info.SetSSID(ssid);
    TrovCore::CWLanConnInfoManager::Instance().GetInfo(info);
    return info.GetPassword();
}

void RememberPassPhrase(const std::string& ssid, const std::string& passPhrase) {
    std::lock_guard<std::mutex> guard(StoreLock());
    TrovCore::CWLanConnInfo info;
    info.SetSSID(ssid);
    info.SetPassword(passPhrase);
    // A failure to store is only logged; the join it follows still counts as done.
    if (TrovCore::CWLanConnInfoManager::Instance().AddOrUpdateInfo(info) != 1)
        TROV_LOG_ERROR("the pass phrase of %s could not be remembered", ssid.c_str());
}

// This PC's Wi-Fi interface; false when there is no handle or no interface.
bool WlanInterface(IMonitorHost& host, void*& handle, TrovNet::WlanGuid& guid) {
    handle = host.WlanHandle();
    // GetWLanInterfaceGuid must report 1 for the interface to count.
    return handle != nullptr && CTrovWlanApi::GetWLanInterfaceGuid(handle, guid) == 1;
}

// Every own-network record uses WPA2 with AES and the device's current channel.
TrovGlobal::SSIDInfo OwnNetworkRecord(const std::string& ssid, const std::string& passPhrase,
                                      int channel) {
    TrovGlobal::SSIDInfo r;
    r.nChannel = channel;
    r.strSSID = ssid;
    r.strAuthentication = "WPA2";
    r.strEncryption = "AES";
    r.strPassword = passPhrase;
    return r;
}

}  // namespace

// Only references are kept, so the host, stop signal, token, timing and monitor control must
// outlive this object. m_recovery gets the same stop signal and token, so its waits also end on a
// stop.
CConnectMethodSteps::CConnectMethodSteps(IMonitorHost& host, TrovUtil::CStopSignal& stop,
                                         TrovNet::CCancelToken& cancel,
                                         const ConnectMethodTiming& timing,
                                         const MonitorControl& monitor)
    : m_host(host),
      m_stop(stop),
      m_cancel(cancel),
      m_timing(timing),
      m_monitor(monitor),
      m_recovery(host, stop, &cancel) {}

bool CConnectMethodSteps::Stopped() const {
    // Either signal counts, so a stop signal and a cancelled token end the steps alike.
    return m_stop.IsStopped() || m_cancel.IsCancelled();
}

bool CConnectMethodSteps::Sleep(int64_t ms) {
    // Also false when the token is cancelled; callers turn false into kStopped.
    return m_stop.SleepFor(ms) && !m_cancel.IsCancelled();
}

bool CConnectMethodSteps::UsbMode() const {
    // Software type 0 is the device on USB; any other value takes the Wi-Fi paths.
    return m_host.Global().nSoftwareType.load() == 0;
}

std::string CConnectMethodSteps::Gateway() const {
    return m_host.Global().strGateway.Value();
}

bool CConnectMethodSteps::WaitForDevice(uint32_t limitMs) {
    // WaitForGateway reports 1 when the device answers; a stop also makes this false.
    return m_recovery.WaitForGateway(limitMs) == 1 && !Stopped();
}

void CConnectMethodSteps::Change(const ConnectRequest& request) {
    // Network calls on this thread are tied to the token for the whole change, so Stop's cancel
    // ends a request under way.
    TrovNet::CCancelScope scope(m_cancel);
    ISessionObserver& events = m_host.Events();
    // The start is reported before any step, and the end below in every case, so observers always
    // see a matched pair.
    events.OnConnectMethodChange(true);
    TROV_LOG_INFO("connection method change to %d started", request.method);
    const uint32_t failure = RunChange(request);
    if (failure != 0) {
        // A failure caused by a stop is logged but not shown to the user.
        if (failure != kStopped && !Stopped()) {
            TROV_LOG_ERROR("connection method change to %d failed: message %u", request.method,
                           failure);
            events.OnMessage(MakeUserMessage(kTextMonitorCaption, failure));
        } else {
            TROV_LOG_INFO("connection method change to %d stopped", request.method);
        }
        // Whatever the device offers now is unknown: nothing is shown as connected.
        m_host.Global().vecTrovAPSSIDs.Set(std::vector<TrovGlobal::SSIDInfo>());
    } else {
        TROV_LOG_INFO("connection method change to %d ended", request.method);
    }
    events.OnConnectMethodChange(false);
}

uint32_t CConnectMethodSteps::RunChange(const ConnectRequest& request) {
    TrovGlobal::GlobalData& g = m_host.Global();
    const bool usb = UsbMode();
    // Any change of this PC's address during the change moves peer server 1 at its end.
    const std::string localBefore = g.strLocalIP.Value();
    // Over Wi-Fi the radio stays 1, so the radio steps below apply only to USB.
    int radio = 1;
    if (usb) {
        // The result of this limited first wait is not used; the gateway read next decides whether
        // the device answered.
        m_recovery.WaitForGateway(static_cast<uint32_t>(m_timing.firstGatewayLimitMs));
        if (Stopped())
            return kStopped;
        const std::string gateway = Gateway();
        // An empty gateway or an unreadable radio state ends the change before the monitor is
        // stopped.
        if (gateway.empty() || CTrovNetApi::GetRadioStatus(gateway, radio) != 1)
            return Stopped() ? kStopped : kTextRadioStateUnreadable;
    }
    // The monitor must not change the device while the change does.
    if (m_monitor.stop)
        m_monitor.stop();
    // None runs after the monitor's stop and never switches the radio on.
    if (request.method == kMethodNone)
        return NoEasyNetwork(usb, radio);

    if (usb && radio == 0) {
        if (CTrovNetApi::EnableRadio(Gateway(), 1) != 1)
            return Stopped() ? kStopped : kTextRadioNotSwitchedOn;
        // After the radio is switched on, the device gets time to settle and is then waited for
        // without limit; only a stop ends that wait early.
        if (!Sleep(m_timing.radioOnSettleMs) || !WaitForDevice(CMonitorRecovery::kNoLimit))
            return kStopped;
    }
    bool startMonitor = false;
    uint32_t result = 0;
    switch (request.method) {
        case kMethodEasyNetwork:
            result = EasyNetwork(usb, radio == 0, startMonitor);
            break;
        case kMethodOwnNetwork:
            result = OwnNetwork(request);
            break;
        case kMethodJoinNetwork:
            result = JoinOther(usb, request.name);
            break;
        default:
            return kTextModeChangeFailed;
    }
    // Step failures during a stop are reported as kStopped, so no message is shown.
    if (result != 0)
        return Stopped() ? kStopped : result;
    // CommonEnd runs only after a successful step.
    return CommonEnd(localBefore, startMonitor);
}

uint32_t CConnectMethodSteps::NoEasyNetwork(bool usb, int radio) {
    TrovGlobal::GlobalData& g = m_host.Global();
    // The pause lets the stopped monitor settle before the device or Wi-Fi is touched.
    if (!Sleep(m_timing.monitorStopSettleMs))
        return kStopped;
    if (!usb) {
        void* handle = nullptr;
        TrovNet::WlanGuid guid{};
        // Over Wi-Fi this PC leaves the device's network and removes the profile of the first
        // known SSID; a failed removal does not fail the change.
        if (!WlanInterface(m_host, handle, guid) ||
            CTrovWlanApi::DisconnectFromAP(handle, guid) != 1)
            return kTextModeChangeFailed;
        const auto ssids = g.vecTrovAPSSIDs.Value();
        if (!ssids.empty())
            CTrovWlanApi::DeleteProfile(handle, guid, ssids.front().strSSID);
        g.vecTrovAPSSIDs.Set(std::vector<TrovGlobal::SSIDInfo>());
        return 0;
    }
    // On USB the radio is switched off only when it is on; when it is already off, nothing is sent
    // and the change succeeds.
    if (radio == 1) {
        if (CTrovNetApi::EnableRadio(Gateway(), 0) != 1)
            return kTextModeChangeFailed;
        if (!WaitForDevice(CMonitorRecovery::kNoLimit))
            return kStopped;
        g.vecTrovAPSSIDs.Set(std::vector<TrovGlobal::SSIDInfo>());
    }
    return 0;
}

uint32_t CConnectMethodSteps::SwitchMode(int mode, uint32_t failText) {
    if (CTrovNetApi::SetTrovMode(Gateway(), mode) != 1)
        return failText;
    // The mode is recorded before the device restarts and then replaced by the mode the device
    // reports; a failed read returns failText and keeps the mode that was set.
    m_host.Global().nTrovMode = static_cast<uint32_t>(mode);
    if (!WaitForDevice(CMonitorRecovery::kNoLimit))
        return kStopped;
    unsigned read = 0;
    if (!m_recovery.ReadDeviceMode(read))
        return failText;
    m_host.Global().nTrovMode = read;
    return 0;
}

uint32_t CConnectMethodSteps::EasyNetwork(bool usb, bool radioWasOff, bool& startMonitor) {
    TrovGlobal::GlobalData& g = m_host.Global();
    if (radioWasOff && !Sleep(m_timing.radioWasOffSettleMs))
        return kStopped;
    // When the easy network is in reach, a USB device in mode 0 (parent) first becomes mode 1
    // (child), then joins it.
    if (IsEasyNetworkVisible()) {
        if (usb && g.nTrovMode.load() == 0) {
            if (const uint32_t r = SwitchMode(1, kTextModeChangeFailed))
                return r;
        }
        if (JoinNetwork(TrovGlobal::EASY_NETWORK_SSID_PART) != 1)
            return kTextModeChangeFailed;
        if (!WaitForDevice(CMonitorRecovery::kNoLimit))
            return kStopped;
        // Only a device on USB restarts the monitor in CommonEnd.
        startMonitor = usb;
        return 0;
    }
    // Checked before the Wi-Fi and parent branches, so a stop never leads to making the device a
    // parent.
    if (Stopped())
        return kStopped;
    // Nobody offers the easy network: over Wi-Fi there is nothing to join; a device on USB
    // becomes its parent.
    if (!usb)
        return kTextModeChangeFailed;
    // A child device must become a parent before it can offer the easy network.
    if (g.nTrovMode.load() == 1) {
        if (const uint32_t r = SwitchMode(0, kTextModeChangeFailed))
            return r;
    }
    TROV_LOG_INFO("no easy network in reach: the device at %s becomes its parent",
                  Gateway().c_str());
    if (CTrovNetApi::SetTrovAPSSIDs(Gateway(), EasyNetworkParentRecords(0)) != 1)
        return kTextModeChangeFailed;
    return WaitForDevice(CMonitorRecovery::kNoLimit) ? 0 : kStopped;
}

uint32_t CConnectMethodSteps::OwnNetwork(const ConnectRequest& request) {
    TrovGlobal::GlobalData& g = m_host.Global();
    // Only a device on USB can offer a network of its own.
    if (!UsbMode())
        return kTextOwnNetworkFailed;
    if (g.nTrovMode.load() == 1) {
        if (const uint32_t r = SwitchMode(0, kTextOwnNetworkFailed))
            return r;
    }
    const int channel = static_cast<int>(g.nChannel.load());
    // Example: name "Home" gives the SSIDs W_Home, L_Home and P.App_Home, all with the same pass
    // phrase and channel.
    const std::vector<TrovGlobal::SSIDInfo> records = {
        OwnNetworkRecord(kDevicePrefix + request.name, request.passPhrase, channel),
        OwnNetworkRecord(kPcPrefix + request.name, request.passPhrase, channel),
        OwnNetworkRecord(kOtherPrefix + request.name, request.passPhrase, channel)};
    TROV_LOG_INFO("the device at %s offers the own network %s", Gateway().c_str(),
                  request.name.c_str());
    if (CTrovNetApi::SetTrovAPSSIDs(Gateway(), records) != 1)
        return kTextOwnNetworkFailed;
    if (!WaitForDevice(CMonitorRecovery::kNoLimit))
        return kStopped;
    // The name and pass phrase are written only once the device answers again with the new
    // records.
    WriteOwnNetwork({request.name, request.passPhrase});
    return 0;
}

uint32_t CConnectMethodSteps::JoinOther(bool usb, const std::string& name) {
    TrovGlobal::GlobalData& g = m_host.Global();
    // A parent on USB becomes a child before joining; an empty name skips the switch.
    if (usb && g.nTrovMode.load() == 0 && !name.empty()) {
        if (CTrovNetApi::SetTrovMode(Gateway(), 1) != 1)
            return kTextModeChangeFailed;
        g.nTrovMode = 1;
        if (!WaitForDevice(CMonitorRecovery::kNoLimit))
            return kStopped;
    }
    if (JoinNetwork(name) != 1)
        return kTextLinkFailed;
    // The limited wait's result is not used; an empty gateway afterwards shows that no device
    // answered.
    m_recovery.WaitForGateway(static_cast<uint32_t>(m_timing.joinGatewayLimitMs));
    if (Stopped())
        return kStopped;
    if (!usb && Gateway().empty()) {
        // Joined, but no device answers on that network: it is not one to stay on.
        void* handle = nullptr;
        TrovNet::WlanGuid guid{};
        // JoinNetwork created this profile under the PC-side prefix; removing it keeps the
        // network's profile off this PC.
        if (WlanInterface(m_host, handle, guid))
            CTrovWlanApi::DeleteProfile(handle, guid, kPcPrefix + name);
        return kTextLinkFailed;
    }
    return 0;
}

uint32_t CConnectMethodSteps::CommonEnd(const std::string& localBefore, bool startMonitor) {
    TrovGlobal::GlobalData& g = m_host.Global();
    const std::string gateway = Gateway();
    std::string apIp;
    std::vector<TrovGlobal::SSIDInfo> ssids;
    if (!gateway.empty()) {
        // A failed mode read keeps the mode known so far.
        unsigned mode = 0;
        if (m_recovery.ReadDeviceMode(mode))
            g.nTrovMode = mode;
        // In mode 0 the device's access point is the gateway itself; in mode 1 its address is read
        // from the device.
        apIp = gateway;
        if (g.nTrovMode.load() == 1) {
            // A failed read keeps the address known so far.
            std::string ap, net;
            apIp = CTrovNetApi::GetTrovAPIPs(gateway, ap, net) == 1 ? ap : g.strTrovAPIP.Value();
        }
        g.strTrovAPIP.Set(apIp);
        if (!apIp.empty()) {
            m_recovery.AnnounceDevice(gateway, apIp);
            // At most ssidRereads + 1 reads, with a pause before each reread: 2 rereads give at
            // most 3 reads and 2 pauses. The first non-empty list ends the loop.
            for (int read = 0; read <= m_timing.ssidRereads; ++read) {
                if (read > 0 && !Sleep(m_timing.ssidRereadMs))
                    return kStopped;
                ssids.clear();
                CTrovNetApi::GetTrovAPSSIDs(apIp, ssids);
                if (!ssids.empty())
                    break;
            }
        }
    }
    // Without a device answering there is nothing to show as connected.
    g.vecTrovAPSSIDs.Set(std::move(ssids));
    if (Stopped())
        return kStopped;

    const std::string local = g.strLocalIP.Value();
    // An empty new address, or one unchanged since the change began, leaves peer server 1 alone.
    if (!local.empty() && local != localBefore) {
        TROV_LOG_INFO("this PC's address moved from %s to %s", localBefore.c_str(), local.c_str());
        if (!m_host.RestartServer1(local))
            return kTextServerRestartFailed;
    }
    if (startMonitor) {
        // The members behind the parent are reached through this device.
        std::vector<std::string> clients;
        // The DHCP table is read only when the AP address is known. This PC's own address is
        // skipped, and each other client gets two records sent.
        if (!apIp.empty())
            CTrovNetApi::GetDHCPTable(apIp, clients);
        for (const std::string& ip : clients) {
            if (ip == local)
                continue;
            m_host.Service().Send(NetAddressRecord(ip));
            m_host.Service().Send(NetAddressViaGatewayRecord(ip, gateway));
        }
        // A stop before the restart leaves the monitor stopped.
        if (Stopped())
            return kStopped;
        if (m_monitor.start)
            m_monitor.start();
    }
    return 0;
}

bool CConnectMethodSteps::AskPassPhrase(const std::string& name, std::string& passPhrase) {
    Question q;
    q.id = QuestionId::NetworkPassPhrase;
    q.captionId = kTextPassPhraseCaption;
    q.textId = kTextPassPhraseQuestion;
    // The text is built from the catalogue with the network's name, and the pass phrase field
    // starts with the caller's value.
    q.text = MakeUserMessage(0, kTextPassPhraseQuestion, name).text;
    q.answers = {Answer::Ok, Answer::Cancel};
    // Cancel is the safe default. AskAndWait gets the stop signal, so a stop ends the wait.
    q.safeDefault = Answer::Cancel;
    q.values[kValueSsid] = name;
    q.values[kValuePassword] = passPhrase;
    const Reply r = AskAndWait(m_host.Asker(), q, m_stop);
    if (r.answer != Answer::Ok || Stopped())
        return false;
    const auto it = r.values.find(kValuePassword);
    // A reply without a pass phrase, or with one that breaks the rules, counts as a refusal.
    if (it == r.values.end() || !IsValidPassPhrase(it->second)) {
        TROV_LOG_ERROR("the pass phrase given for %s breaks the rules: not joined", name.c_str());
        return false;
    }
    passPhrase = it->second;
    return true;
}

int CConnectMethodSteps::JoinNetwork(const std::string& name) {
    TrovNet::CCancelScope scope(m_cancel);
    const bool usb = UsbMode();
    const bool easy = name == TrovGlobal::EASY_NETWORK_SSID_PART;
    TrovGlobal::SSIDInfo target;
    // Example: name "Home" becomes W_Home on USB, where the device links to it, and L_Home over
    // Wi-Fi, where this PC joins it.
    target.strSSID = (usb ? kDevicePrefix : kPcPrefix) + name;
    target.strAuthentication = usb ? "WPA2" : "WPA2PSK";
    target.strEncryption = "AES";
    // The easy network's pass phrase is the default; for other networks a remembered one replaces
    // it.
    target.strPassword = EasyNetworkPassPhrase();
    target.nChannel = 0;
    if (!easy) {
        const std::string remembered = RememberedPassPhrase(target.strSSID);
        if (!remembered.empty())
            target.strPassword = remembered;
        // On USB the user is always asked, with the remembered pass phrase filled in. Over Wi-Fi
        // the first attempt uses the remembered or default one without asking.
        if (usb) {
            std::string asked = remembered;
            if (!AskPassPhrase(name, asked))
                return 0;
            target.strPassword = asked;
        }
    }
    TROV_LOG_INFO("joining %s", target.strSSID.c_str());
    for (;;) {
        if (Stopped())
            return 0;
        bool joined = false;
        int failed = 0;
        if (usb) {
            joined = m_recovery.LinkDeviceToNetwork(target) == 1;
            // A USB link failure always sets failed, so the user is asked again. Over Wi-Fi only
            // ConnectToAP's failed value decides, and it stays 0 when the interface or the profile
            // step fails.
            failed = joined ? 0 : 1;
        } else {
            // A connection needs this PC's profile of the network, with the pass phrase.
            void* handle = nullptr;
            TrovNet::WlanGuid guid{};
            joined = WlanInterface(m_host, handle, guid) &&
                     CTrovWlanApi::SetProfile(handle, guid, target) == 1 &&
                     CTrovWlanApi::ConnectToAP(handle, guid, target, failed) == 1;
        }
        if (joined)
            break;
        TROV_LOG_ERROR("%s could not be joined", target.strSSID.c_str());
        // The easy network, a failure with failed 0, and a stop all end the loop; otherwise each
        // round asks for another pass phrase.
        if (easy || failed == 0 || Stopped())
            return 0;
        // Most likely the pass phrase was wrong: the user may give another one.
        std::string asked = target.strPassword;
        if (!AskPassPhrase(name, asked))
            return 0;
        target.strPassword = asked;
    }
    // Only a pass phrase that joined is stored, and never the easy network's.
    if (!easy)
        RememberPassPhrase(target.strSSID, target.strPassword);
    TROV_LOG_INFO("joined %s", target.strSSID.c_str());
    return 1;
}

bool CConnectMethodSteps::IsEasyNetworkVisible() {
    // Over Wi-Fi this PC's own survey is searched for the PC-side easy SSID; on USB the device is
    // asked whether it sees the device-side one.
    if (!UsbMode()) {
        void* handle = nullptr;
        TrovNet::WlanGuid guid{};
        std::vector<TrovGlobal::SSIDInfo2> seen;
        if (!WlanInterface(m_host, handle, guid))
            return false;
        CTrovWlanApi::GetSSIDList(handle, guid, seen);
        return SurveyHas(seen, TrovGlobal::EASY_NETWORK_SSID_L);
    }
    return m_recovery.DeviceSees(TrovGlobal::EASY_NETWORK_SSID_W);
}

bool CConnectMethodSteps::ListJoinableNetworks(std::vector<JoinableNetwork>& out) {
    TrovNet::CCancelScope scope(m_cancel);
    TrovGlobal::GlobalData& g = m_host.Global();
    const bool usb = UsbMode();
    std::vector<TrovGlobal::SSIDInfo2> seen;
    if (usb) {
        // A parent whose radio is off surveys nothing: it becomes a child first.
        int radio = 1;
        // A parent whose radio is reported off is switched to a child. If the radio read or the
        // mode change fails, the mode is kept and the survey is taken anyway.
        if (g.nTrovMode.load() == 0 && CTrovNetApi::GetRadioStatus(Gateway(), radio) == 1 &&
            radio == 0 && CTrovNetApi::SetTrovMode(Gateway(), 1) == 1) {
            g.nTrovMode = 1;
            if (!WaitForDevice(CMonitorRecovery::kNoLimit))
                return false;
        }
        const std::string gateway = Gateway();
        // On USB the device surveys; over Wi-Fi this PC does.
        if (gateway.empty() || CTrovNetApi::GetSSIDList(gateway, seen) != 1)
            return false;
    } else {
        void* handle = nullptr;
        TrovNet::WlanGuid guid{};
        if (!WlanInterface(m_host, handle, guid))
            return false;
        CTrovWlanApi::GetSSIDList(handle, guid, seen);
    }
    if (Stopped())
        return false;
    const std::string prefix = usb ? kDevicePrefix : kPcPrefix;
    const std::string easy =
        usb ? TrovGlobal::EASY_NETWORK_SSID_W : TrovGlobal::EASY_NETWORK_SSID_L;
    for (const TrovGlobal::SSIDInfo2& e : seen) {
        // Only SSIDs with this connection kind's prefix count, and the easy network is left out;
        // names are listed without the prefix.
        if (e.strSSID.rfind(prefix, 0) != 0 || e.strSSID == easy)
            continue;
        JoinableNetwork n;
        n.name = e.strSSID.substr(prefix.size());
        n.signal = e.nSignal;
        n.level = std::clamp(e.nSignal / 10, 0, kMaxSignalLevel);
        out.push_back(std::move(n));
    }
    // An empty list still returns true; false means a failed survey, a missing interface or a
    // stop.
    return true;
}

}  // namespace TrovApp
