// Start-up on the network side: the PC's Wi-Fi (Wi-Fi mode), the device's address and this
// PC's address on its network, the device's mode, its access-point addresses and SSIDs, the
// routes the daemon sets towards it, and the switch of a lone easy-network parent back to a
// child.
#include "app/member/SignalLevel.h"
#include "app/session/Session.h"
#include "app/session/SessionTexts.h"
#include "net/device/TrovNetApi.h"
#include "net/wlan/WlanApi.h"
#include "shared/Constants.h"
#include "shared/SSIDInfo.h"
#include "util/log/Logger.h"

namespace TrovApp {

namespace {

int64_t MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

}  // namespace

// Wi-Fi mode: the network manager must answer, then the WLAN handle and its first adapter.
bool CSession::OpenWlan(UserMessage& failure) {
    const std::string& bus = m_options.wlanBusAddress;
    if (!TrovNet::CTrovWlanApi::IsWLanServiceRunning(bus))
        // The network manager is a system service that this program may not start.
        return Fail(failure, kTextServiceNotPermitted, kWlanServiceDisplayName);
    void* handle = nullptr;
    if (!TrovNet::CTrovWlanApi::OpenWLanHandle(handle, bus))
        return Fail(failure, kTextNoWlan, {}, "no connection to the network manager");
    m_global.hWLan = handle;
    TrovNet::WlanGuid guid{};
    if (!TrovNet::CTrovWlanApi::GetWLanInterfaceGuid(handle, guid))
        return Fail(failure, kTextNoWlan, {}, "no Wi-Fi adapter");
    m_global.guidWLan = guid;
    // The signal level this PC reports to other members comes from the same service.
    if (!UseNetworkManagerSignal(bus))
        TROV_LOG_ERROR("the Wi-Fi signal cannot be read: no connection to the network manager");
    return true;
}

// The device's address and this PC's on its network. USB mode retries for a while (the
// device's network adapter may still be coming up); Wi-Fi mode and the fixed set-up go on
// without a device.
bool CSession::FindDevice(UserMessage& failure, bool& skipDriveStores) {
    skipDriveStores = false;
    const bool usb = m_global.nSoftwareType == 0;
    if (m_settings.noUseTrov) {
        // The fixed set-up: this PC's address is the setting (or the flag); no device.
        std::lock_guard<std::mutex> guard(m_serverLock);
        m_strServer1Ip = m_settings.localIp;
        m_global.strLocalIP.Set(m_strServer1Ip);
        m_global.strGateway.Set(std::string());
        m_global.strTrovAPIP.Set(std::string());
        return true;
    }
    Progress(kTextProgressDevice);
    std::string gateway, local;
    TrovNet::CTrovNetApi::GetGateway(gateway, local);
    if (local.empty() && usb) {
        const auto start = std::chrono::steady_clock::now();
        int pass = 0;
        while (local.empty() && MsSince(start) < m_timing.gatewayRetryLimitMs) {
            pass = pass % 30 + 1;
            Progress(pass <= 10 ? kTextProgressDevice1
                                : (pass <= 20 ? kTextProgressDevice2 : kTextProgressDevice));
            if (!m_stop.SleepFor(m_timing.gatewayRetryPeriodMs))
                return Fail(failure, kTextFatal, {}, "start-up was stopped");
            TrovNet::CTrovNetApi::GetGateway(gateway, local);
        }
    }
    m_global.strGateway.Set(gateway);
    m_global.strLocalIP.Set(local);
    {
        std::lock_guard<std::mutex> guard(m_serverLock);
        m_strServer1Ip = local;
    }
    if (gateway.empty()) {
        if (!usb) {
            skipDriveStores = true;
            TROV_LOG_INFO("no device answers over Wi-Fi: starting without it");
            return true;
        }
        return Fail(failure, kTextNoDevice);
    }
    ReadDeviceNetwork();
    if (m_global.nTrovMode == 0) {
        auto ssids = m_global.vecTrovAPSSIDs.Get();
        if (usb && ssids && !ssids->empty() &&
            ssids->front().strSSID == TrovGlobal::EASY_NETWORK_SSID_L)
            SwitchFromEasyNetworkParent();
        std::lock_guard<std::mutex> guard(m_serverLock);
        m_strServer1Ip = m_global.strLocalIP.Value();
    }
    skipDriveStores = !usb;
    return true;
}

// The device's mode, its access-point side, the routes towards it, and its SSIDs. A request
// that fails leaves the field as it was.
void CSession::ReadDeviceNetwork() {
    const std::string gateway = m_global.strGateway.Value();
    unsigned mode = 0;
    if (TrovNet::CTrovNetApi::GetTrovMode(gateway, mode))
        m_global.nTrovMode = mode;
    std::string apIp = gateway;
    if (m_global.nTrovMode == 1) {
        std::string apGateway, apNet;
        if (TrovNet::CTrovNetApi::GetTrovAPIPs(gateway, apGateway, apNet))
            apIp = apGateway;
        else
            apIp = m_global.strTrovAPIP.Value();
    }
    m_global.strTrovAPIP.Set(apIp);
    m_sender->Send(NetGatewayRecord(gateway));
    m_sender->Send(NetAddressRecord(apIp));
    m_sender->Send(NetAddressViaGatewayRecord(apIp, gateway));
    if (!apIp.empty()) {
        std::vector<TrovGlobal::SSIDInfo> ssids;
        if (TrovNet::CTrovNetApi::GetTrovAPSSIDs(apIp, ssids))
            m_global.vecTrovAPSSIDs.Set(std::move(ssids));
    }
}

// A device that is the parent of an easy network all by itself, attached to a PC by USB,
// becomes a child again: its mode is set to 1 and the device is waited for until it answers
// (within a limit; the device may never come back).
void CSession::SwitchFromEasyNetworkParent() {
    std::string gateway = m_global.strGateway.Value();
    TROV_LOG_INFO("the device is a lone easy-network parent: switching it to a child");
    if (!TrovNet::CTrovNetApi::SetTrovMode(gateway, 1)) {
        TROV_LOG_ERROR("the device's mode was not changed");
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    std::string local;
    while (!TrovNet::CTrovNetApi::GetGateway(gateway, local)) {
        if (MsSince(start) >= m_timing.easySwitchLimitMs ||
            !m_stop.SleepFor(m_timing.easySwitchPeriodMs)) {
            TROV_LOG_ERROR("the device did not come back after its mode change");
            return;
        }
    }
    m_global.strGateway.Set(gateway);
    m_global.strLocalIP.Set(local);
    unsigned mode = 0;
    if (TrovNet::CTrovNetApi::GetTrovMode(gateway, mode))
        m_global.nTrovMode = mode;
    std::string apGateway, apNet;
    if (TrovNet::CTrovNetApi::GetTrovAPIPs(gateway, apGateway, apNet)) {
        m_global.strTrovAPIP.Set(apGateway);
        if (!apGateway.empty())
            m_global.vecTrovAPSSIDs.Set(std::vector<TrovGlobal::SSIDInfo>());
    }
}

}  // namespace TrovApp
