// TrovApp::CMonitorRecovery: the steps that change or re-read this PC's side of the easy
// network, used by the connection monitor and by the connection-method change of the Wi-Fi
// setup: re-reading addresses, mode and SSIDs (and moving peer server 1 to a new address),
// making this device the parent, joining the parent again as a child, linking the device's
// WAN side to a network and confirming it, reconnecting this PC's Wi-Fi to the "L_" network,
// and waiting for the device's address.
//
// Every step blocks its calling thread: device requests, settle waits of up to 25 seconds,
// link confirmations of up to several minutes. Sleeps block on the stop signal given at
// construction, and device exchanges run under the cancel token given, so stopping the
// signal and cancelling the token (from any thread) ends a step at once with 0. A stopped
// step shows no message. Failures the user must see go to the host's observer as messages;
// while a progress window is open (SetProgressWindowOpen) the steps write their progress
// texts into it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/monitor/MonitorHost.h"
#include "shared/SSIDInfo.h"

namespace TrovNet {
class CCancelToken;
}
namespace TrovUtil {
class CStopSignal;
}

namespace TrovApp {

class CMonitorRecovery {
public:
    // WaitForGateway's limit "no limit" (all bits set).
    static constexpr uint32_t kNoLimit = 0xFFFFFFFFu;

    // host, stop and cancel (may be null: exchanges then run to their own time limits) must
    // outlive the object.
    CMonitorRecovery(IMonitorHost& host, TrovUtil::CStopSignal& stop,
                     TrovNet::CCancelToken* cancel);

    // Searches the device again (twice), re-reads its mode, access-point address and SSIDs,
    // announces the routes to the companion daemon, and restarts peer server 1 when this
    // PC's address changed. 0 only when the server cannot be restarted (text 10029).
    int RefreshNetworkState();
    // Mode 0 and the three easy-network SSIDs on the current channel. 0 on a refused change
    // (text 10025).
    int BecomeEasyNetworkParent();
    // A parent device goes back to mode 1 and links to the other parent's "W_" network. 0 on
    // a refused change or a failed link (text 10025).
    int RejoinEasyNetworkAsChild();
    // When the device's survey shows the parent's "L_" network: link to its "W_" network.
    // 0 when it is not seen, or the link fails (text 10128).
    int RelinkIfParentVisible();
    // Wi-Fi mode: when this PC's adapter sees the "L_" network, store its profile and
    // connect. 0 when it is not seen, or the connection fails (text 10509, plain notice).
    int ReconnectWifiToEasyNetwork();
    // Links the device's WAN side to the network of record and waits until the device
    // reports an access-point address whose SSIDs include the record's SSID.
    int LinkDeviceToNetwork(const TrovGlobal::SSIDInfo& record);
    // Searches the device until it answers or limitMs passed (kNoLimit: until stopped); the
    // gateway and this PC's address go to the global data block. 1 when it was found.
    int WaitForGateway(uint32_t limitMs);

    // Reads the device's operating mode at the gateway; false when it cannot be read.
    bool ReadDeviceMode(unsigned& mode);
    // Surveys the device's neighbourhood for the SSID; false when not seen or the survey
    // failed.
    bool DeviceSees(const std::string& ssid);
    // Tells the companion daemon the routes to the device and its access-point side.
    void AnnounceDevice(const std::string& gateway, const std::string& apIp);

    // While a waiting or progress window is open, the steps show their texts in it.
    void SetProgressWindowOpen(bool open) { m_bWindowOpen = open; }
    bool IsStopped() const;

private:
    bool Sleep(int64_t ms);
    void Progress(uint32_t textId);
    void Report(uint32_t captionId, uint32_t textId, bool error = true);
    // The device's access-point address, tried up to five times; empty when none came.
    std::string ReadApAddress(const std::string& gateway);

    IMonitorHost& m_host;
    TrovUtil::CStopSignal& m_stop;
    TrovNet::CCancelToken* m_pCancel;
    bool m_bWindowOpen = false;
};

}  // namespace TrovApp
