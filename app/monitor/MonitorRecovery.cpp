// The recovery steps of the connection monitor: device requests, waits and their messages.
#include "app/monitor/MonitorRecovery.h"

#include <chrono>
#include <optional>

#include "app/monitor/EasyNetwork.h"
#include "app/monitor/MonitorTexts.h"
#include "app/session/ServiceSender.h"
#include "app/session/SessionObserver.h"
#include "net/device/TrovNetApi.h"
#include "net/http/CancelToken.h"
#include "net/wlan/WlanApi.h"
#include "shared/Constants.h"
#include "util/config/Timing.h"
#include "util/log/Logger.h"
#include "util/sync/StopSignal.h"

namespace TrovApp {

namespace {

using TrovNet::CTrovNetApi;

// Reads, requests and confirmations of a link are tried this many times.
constexpr int kLinkTries = 5;

// Makes the token (when there is one) the current one of the calling thread for one step, so
// that every device exchange and settle wait below obeys it.
class CStepScope {
public:
    // With a null token no scope is opened, so exchanges run only to their own time limits. The
    // scope lasts until the step function returns, and nested steps (Rejoin calling ReadDeviceMode
    // and LinkDeviceToNetwork) open another scope on the same token.
    explicit CStepScope(TrovNet::CCancelToken* token) {
        if (token != nullptr)
            m_scope.emplace(*token);
    }

private:
    std::optional<TrovNet::CCancelScope> m_scope;
};

}  // namespace

CMonitorRecovery::CMonitorRecovery(IMonitorHost& host, TrovUtil::CStopSignal& stop,
                                   TrovNet::CCancelToken* cancel)
    : m_host(host), m_stop(stop), m_pCancel(cancel) {}

bool CMonitorRecovery::IsStopped() const {
    return m_stop.IsStopped();
}

// False means the stop signal ended the sleep; every caller then returns 0 at once.
bool CMonitorRecovery::Sleep(int64_t ms) {
    return m_stop.SleepFor(ms);
}

// Drops progress texts while no window is open or after a stop, so a closing window gets no late
// text.
void CMonitorRecovery::Progress(uint32_t textId) {
    if (m_bWindowOpen && !IsStopped())
        m_host.Events().OnMonitorProgress(textId);
}

// Only the text number is logged, not the text itself.
void CMonitorRecovery::Report(uint32_t captionId, uint32_t textId, bool error) {
    // A step ended by a stop failed because of it: nothing to tell the user.
    if (IsStopped())
        return;
    TROV_LOG_ERROR("connection monitor: message %u", textId);
    m_host.Events().OnMessage(MakeUserMessage(captionId, textId, {}, {}, error));
}

// Three routing records in a fixed order: the gateway, the access-point address, then that address
// reached via the gateway.
void CMonitorRecovery::AnnounceDevice(const std::string& gateway, const std::string& apIp) {
    IServiceSender& service = m_host.Service();
    service.Send(NetGatewayRecord(gateway));
    service.Send(NetAddressRecord(apIp));
    service.Send(NetAddressViaGatewayRecord(apIp, gateway));
}

// An empty gateway gives false without any request; GetTrovMode's 1 means it answered.
bool CMonitorRecovery::ReadDeviceMode(unsigned& mode) {
    CStepScope scope(m_pCancel);
    const std::string gateway = m_host.Global().strGateway.Value();
    return !gateway.empty() && CTrovNetApi::GetTrovMode(gateway, mode) == 1;
}

bool CMonitorRecovery::DeviceSees(const std::string& ssid) {
    CStepScope scope(m_pCancel);
    std::vector<TrovGlobal::SSIDInfo2> survey;
    const std::string gateway = m_host.Global().strGateway.Value();
    if (gateway.empty() || CTrovNetApi::GetSSIDList(gateway, survey) != 1)
        return false;
    return SurveyHas(survey, ssid);
}

// A stop during the repeat sleep returns 0 before anything is published, so the old gateway and
// address stay as they were.
int CMonitorRecovery::RefreshNetworkState() {
    CStepScope scope(m_pCancel);
    TrovGlobal::GlobalData& g = m_host.Global();
    const std::string before = g.strLocalIP.Value();

    // The search is made twice: right after a change the first answer may still be the old
    // one. In the fixed set-up the gateway is left as it is, like the search itself leaves it.
    std::string gateway = g.strGateway.Value();
    std::string local = before;
    CTrovNetApi::GetGateway(gateway, local);
    if (!Sleep(TrovUtil::Timings().monitorGatewayRepeatMs))
        return 0;
    CTrovNetApi::GetGateway(gateway, local);
    g.strGateway.Set(gateway);
    g.strLocalIP.Set(local);

    std::vector<TrovGlobal::SSIDInfo> ssids;
    // With no gateway, mode, access-point address and routes are left alone; only the SSID list
    // below is emptied.
    if (!gateway.empty()) {
        unsigned mode = 0;
        if (CTrovNetApi::GetTrovMode(gateway, mode) == 1)
            g.nTrovMode = mode;
        // A failed mode read keeps the mode known so far. Mode 1 reads the access-point side and
        // routes each DHCP client of it via the gateway; any other mode takes the gateway itself
        // as the access-point address, so the SSIDs are read there.
        if (g.nTrovMode.load() == 1) {
            // A failed read keeps the address known so far.
            std::string apIp, netIp;
            if (CTrovNetApi::GetTrovAPIPs(gateway, apIp, netIp) == 1)
                g.strTrovAPIP.Set(apIp);
            apIp = g.strTrovAPIP.Value();
            if (!apIp.empty()) {
                AnnounceDevice(gateway, apIp);
                std::vector<std::string> clients;
                CTrovNetApi::GetDHCPTable(apIp, clients);
                for (const std::string& ip : clients)
                    m_host.Service().Send(NetAddressViaGatewayRecord(ip, gateway));
            }
        } else {
            g.strTrovAPIP.Set(gateway);
        }
        const std::string apIp = g.strTrovAPIP.Value();
        if (!apIp.empty())
            CTrovNetApi::GetTrovAPSSIDs(apIp, ssids);
    }
    // Without a device there is nothing to show: the old list is dropped as well.
    g.vecTrovAPSSIDs.Set(std::move(ssids));
    // Stopped after the SSID list was published: 0, and peer server 1 is not moved.
    if (IsStopped())
        return 0;

    const std::string now = g.strLocalIP.Value();
    TROV_LOG_INFO("network refreshed: gateway %s, address %s, mode %u, access point %s",
                  gateway.c_str(), now.c_str(), g.nTrovMode.load(), g.strTrovAPIP.Value().c_str());
    // An empty new address never restarts the server. When the address went from A to B, the
    // server is moved to B, and a failure there is the only non-stop 0.
    if (!now.empty() && now != before) {
        if (!m_host.RestartServer1(now)) {
            TROV_LOG_ERROR("peer server cannot listen on %s", now.c_str());
            Report(kTextMonitorCaption, kTextServerRestartFailed);
            return 0;
        }
    }
    return 1;
}

int CMonitorRecovery::BecomeEasyNetworkParent() {
    CStepScope scope(m_pCancel);
    TrovGlobal::GlobalData& g = m_host.Global();
    Progress(kTextTakingOver);
    const std::string gateway = g.strGateway.Value();
    TROV_LOG_INFO("making the device at %s the easy network's parent", gateway.c_str());
    // The mode is set before the SSIDs: a refused SSID change leaves the device and nTrovMode at
    // 0.
    if (CTrovNetApi::SetTrovMode(gateway, 0) != 1) {
        Report(kTextMonitorCaption, kTextModeChangeFailed);
        return 0;
    }
    // Stored before the settle wait, so a stop during it still leaves mode 0 recorded.
    g.nTrovMode = 0;
    if (!Sleep(TrovUtil::Timings().monitorModeSettleMs))
        return 0;
    const int channel = static_cast<int>(g.nChannel.load());
    if (CTrovNetApi::SetTrovAPSSIDs(gateway, EasyNetworkParentRecords(channel)) != 1) {
        Report(kTextMonitorCaption, kTextModeChangeFailed);
        return 0;
    }
    if (!Sleep(TrovUtil::Timings().monitorSsidSettleMs))
        return 0;
    // The observer hears of the change only after both settle waits ran out.
    m_host.Events().OnConnectionChanged();
    return 1;
}

int CMonitorRecovery::RejoinEasyNetworkAsChild() {
    CStepScope scope(m_pCancel);
    TrovGlobal::GlobalData& g = m_host.Global();
    Progress(kTextRejoining);
    unsigned mode = 0;
    if (ReadDeviceMode(mode))
        g.nTrovMode = mode;
    // Any mode but 0, whether read now or kept from before a failed read, returns 1 without
    // touching the device.
    if (g.nTrovMode.load() != 0)
        return 1;
    const std::string gateway = g.strGateway.Value();
    TROV_LOG_INFO("the device at %s joins the easy network as a child again", gateway.c_str());
    if (CTrovNetApi::SetTrovMode(gateway, 1) != 1) {
        Report(kTextMonitorCaption, kTextModeChangeFailed);
        return 0;
    }
    g.nTrovMode = 1;
    if (!Sleep(TrovUtil::Timings().monitorModeSettleMs))
        return 0;
    // Channel 0 in the record.
    if (LinkDeviceToNetwork(EasyNetworkDeviceRecord(TrovGlobal::EASY_NETWORK_SSID_W, 0)) != 1) {
        Report(kTextMonitorCaption, kTextModeChangeFailed);
        return 0;
    }
    if (!Sleep(TrovUtil::Timings().monitorSsidSettleMs))
        return 0;
    m_host.Events().OnConnectionChanged();
    return 1;
}

// Only a survey until the "L_" network is seen; not seen gives 0 with no message.
int CMonitorRecovery::RelinkIfParentVisible() {
    CStepScope scope(m_pCancel);
    if (!DeviceSees(TrovGlobal::EASY_NETWORK_SSID_L))
        return 0;
    Progress(kTextRelinking);
    TROV_LOG_INFO("the easy network's parent is in reach again: linking");
    if (LinkDeviceToNetwork(EasyNetworkDeviceRecord(TrovGlobal::EASY_NETWORK_SSID_W, 0)) != 1) {
        Report(kTextMonitorCaption, kTextLinkFailed);
        return 0;
    }
    if (!Sleep(TrovUtil::Timings().monitorSsidSettleMs))
        return 0;
    return 1;
}

// Runs without a step scope: the WLAN calls are not under the cancel token, and only the IsStopped
// check and the settle sleep see a stop.
int CMonitorRecovery::ReconnectWifiToEasyNetwork() {
    using TrovNet::CTrovWlanApi;
    void* handle = m_host.WlanHandle();
    TrovNet::WlanGuid guid{};
    if (handle == nullptr || CTrovWlanApi::GetWLanInterfaceGuid(handle, guid) != 1)
        return 0;
    std::vector<TrovGlobal::SSIDInfo2> seen;
    // The survey's result is not checked; an empty list simply counts as not seen.
    CTrovWlanApi::GetSSIDList(handle, guid, seen);
    if (!SurveyHas(seen, TrovGlobal::EASY_NETWORK_SSID_L) || IsStopped())
        return 0;
    TROV_LOG_INFO("reconnecting this PC's Wi-Fi to %s", TrovGlobal::EASY_NETWORK_SSID_L);
    const TrovGlobal::SSIDInfo profile = EasyNetworkProfileRecord(TrovGlobal::EASY_NETWORK_SSID_L);
    int failed = 0;
    // The profile is stored before connecting; a failed store skips the connect. The message is a
    // plain notice (error false).
    if (CTrovWlanApi::SetProfile(handle, guid, profile) != 1 ||
        CTrovWlanApi::ConnectToAP(handle, guid, profile, failed) != 1) {
        Report(kTextWifiReconnectCaption, kTextWifiReconnectFailed, false);
        return 0;
    }
    if (!Sleep(TrovUtil::Timings().monitorWifiSettleMs))
        return 0;
    return 1;
}

std::string CMonitorRecovery::ReadApAddress(const std::string& gateway) {
    // Up to five reads with a retry sleep between them but not after the last; a stop during a
    // sleep ends it with an empty address.
    for (int attempt = 1; attempt <= kLinkTries; ++attempt) {
        std::string apIp, netIp;
        if (CTrovNetApi::GetTrovAPIPs(gateway, apIp, netIp) == 1)
            return apIp;
        if (attempt == kLinkTries || !Sleep(TrovUtil::Timings().monitorLinkRetryMs))
            break;
    }
    return {};
}

int CMonitorRecovery::LinkDeviceToNetwork(const TrovGlobal::SSIDInfo& record) {
    CStepScope scope(m_pCancel);
    TrovGlobal::GlobalData& g = m_host.Global();
    const std::string gateway = g.strGateway.Value();
    // A refusal is only logged here; the calling step shows the message.
    if (CTrovNetApi::ConnectToAP(gateway, record) != 1) {
        TROV_LOG_ERROR("the device at %s refused to link to %s", gateway.c_str(),
                       record.strSSID.c_str());
        return 0;
    }
    const int64_t retryMs = TrovUtil::Timings().monitorLinkRetryMs;
    if (!Sleep(retryMs))
        return 0;
    // The link is confirmed when the device's access-point side lists the network. A list
    // without it means the address was not yet the new one: it is read again. Every look
    // counts, so a network that never shows ends the wait after five looks.
    std::string apIp;
    // Trace: look 1 reads the address, publishes and announces it, lists its SSIDs; without the
    // record's SSID the address is cleared, and after the sleep look 2 reads it again. A failed
    // SSID read keeps the address and only repeats the list, still using up a look.
    for (int look = 1; look <= kLinkTries; ++look) {
        if (apIp.empty()) {
            apIp = ReadApAddress(gateway);
            if (apIp.empty()) {
                TROV_LOG_ERROR("the device at %s reports no access-point address", gateway.c_str());
                return 0;
            }
            g.strTrovAPIP.Set(apIp);
            AnnounceDevice(gateway, apIp);
        }
        std::vector<TrovGlobal::SSIDInfo> ssids;
        if (CTrovNetApi::GetTrovAPSSIDs(apIp, ssids) == 1) {
            if (SsidListHas(ssids, record.strSSID)) {
                TROV_LOG_INFO("the device at %s is linked to %s", gateway.c_str(),
                              record.strSSID.c_str());
                return 1;
            }
            apIp.clear();
        }
        // No sleep after the fifth look; a stop during a sleep also ends the wait with 0.
        if (look == kLinkTries || !Sleep(retryMs))
            break;
    }
    TROV_LOG_ERROR("the device at %s did not confirm the link to %s", gateway.c_str(),
                   record.strSSID.c_str());
    return 0;
}

int CMonitorRecovery::WaitForGateway(uint32_t limitMs) {
    CStepScope scope(m_pCancel);
    TrovGlobal::GlobalData& g = m_host.Global();
    // A steady clock, so a change of the wall clock neither shortens nor stretches the limit.
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        std::string gateway = g.strGateway.Value();
        std::string local = g.strLocalIP.Value();
        const int found = CTrovNetApi::GetGateway(gateway, local);
        // Found is checked before the stop: a search that succeeds as the stop comes still stores
        // its addresses and returns 1; a stopped failed search returns its own result unchanged.
        if (found == 1 || IsStopped()) {
            if (found == 1) {
                g.strGateway.Set(gateway);
                g.strLocalIP.Set(local);
            }
            return found;
        }
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
        // Checked only after a failed search, so a limit of 0 still makes exactly one search.
        if (limitMs != kNoLimit && spent >= static_cast<int64_t>(limitMs)) {
            // Like the search itself, a wait that gave up leaves no address behind.
            g.strGateway.Set(gateway);
            g.strLocalIP.Set(local);
            return 0;
        }
        if (!Sleep(TrovUtil::Timings().gatewayWaitStepMs))
            return 0;
    }
}

}  // namespace TrovApp
