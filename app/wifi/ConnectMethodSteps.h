// TrovApp::CConnectMethodSteps: the work behind the Wi-Fi setup, run on a thread that may
// block: the change of the connection method (easy network, own network, joining another
// network, none), joining a network by name with the pass phrase asked from the user, the
// look for the easy network, and the list of networks that can be joined.
//
// Every wait ends at once when the stop signal is stopped, and every device exchange when
// the cancel token is cancelled (both given at construction); a stopped step shows no message.
// The steps the connection monitor shares (waiting for the device, linking the device's WAN
// side, reading its mode, its survey) are CMonitorRecovery's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/monitor/MonitorHost.h"
#include "app/monitor/MonitorRecovery.h"
#include "shared/SSIDInfo.h"

namespace TrovNet {
class CCancelToken;
}
namespace TrovUtil {
class CStopSignal;
}

namespace TrovApp {

// What the user confirmed in the setup: the method (ConnectMethod.h), the network's name
// (own network: its name; joining: the name shown in the list) and the own network's pass
// phrase.
struct ConnectRequest {
    int method = 0;
    std::string name;
    std::string passPhrase;
};

// One network that can be joined: its name without the two-character prefix, the signal as
// reported, and the level of its signal icon (0 to 5).
struct JoinableNetwork {
    std::string name;
    int signal = 0;
    int level = 0;
};

// The change's own waits in milliseconds; the program uses these values, tests shorten them.
struct ConnectMethodTiming {
    int64_t firstGatewayLimitMs = 10000;  // USB mode: the device must answer within this
    int64_t monitorStopSettleMs = 1000;   // "none": after the monitor was stopped
    int64_t radioOnSettleMs = 5000;       // after the device's radio was switched on
    int64_t radioWasOffSettleMs = 10000;  // easy network: the radio had been off
    int64_t joinGatewayLimitMs = 30000;   // after joining: the device must answer within this
    int64_t ssidRereadMs = 1000;          // the device's SSIDs read again this long apart ...
    int ssidRereads = 5;                  // ... at most this many more times while empty
};

// Stopping and starting the connection monitor of the session.
struct MonitorControl {
    std::function<void()> stop;
    std::function<void()> start;
};

// Catalogue numbers of the change's messages.
inline constexpr uint32_t kTextOwnNetworkFailed = 10026;
inline constexpr uint32_t kTextRadioStateUnreadable = 10173;
inline constexpr uint32_t kTextRadioNotSwitchedOn = 10174;
inline constexpr uint32_t kTextPassPhraseCaption = 10866;
inline constexpr uint32_t kTextPassPhraseQuestion = 10867;

class CConnectMethodSteps {
public:
    // Everything given must outlive the object.
    CConnectMethodSteps(IMonitorHost& host, TrovUtil::CStopSignal& stop,
                        TrovNet::CCancelToken& cancel, const ConnectMethodTiming& timing,
                        const MonitorControl& monitor);

    // The whole change: the start notification, the steps, a failure message when one
    // failed (caption 10024), and always the end notification.
    void Change(const ConnectRequest& request);
    // Joins the network of that name: the device's WAN side (USB mode) or this PC's Wi-Fi
    // ("L_" network). For another network than the easy one, the pass phrase is asked
    // (NetworkPassPhrase, pre-filled with the remembered one) and remembered once the join
    // worked. 1 when joined; 0 when it failed, the user cancelled, or the steps were stopped.
    int JoinNetwork(const std::string& name);
    // Wi-Fi mode: this PC's scan shows the easy network's "L_" SSID; USB mode: the device's
    // survey shows its "W_" SSID.
    bool IsEasyNetworkVisible();
    // The networks that can be joined, in the order the scan or survey gave them; false when
    // the scan or survey could not be read (or the steps were stopped).
    bool ListJoinableNetworks(std::vector<JoinableNetwork>& out);

private:
    // 0 when the steps succeeded, kStopped when they were stopped, else the message's text.
    static constexpr uint32_t kStopped = 1;

    uint32_t RunChange(const ConnectRequest& request);
    uint32_t NoEasyNetwork(bool usb, int radio);
    uint32_t EasyNetwork(bool usb, bool radioWasOff, bool& startMonitor);
    uint32_t OwnNetwork(const ConnectRequest& request);
    uint32_t JoinOther(bool usb, const std::string& name);
    uint32_t CommonEnd(const std::string& localBefore, bool startMonitor);
    // SetTrovMode, the wait for the device, and the mode read back; failText on a failure.
    uint32_t SwitchMode(int mode, uint32_t failText);
    // Asks for the pass phrase of network 'name'; false when cancelled or not acceptable.
    bool AskPassPhrase(const std::string& name, std::string& passPhrase);
    bool WaitForDevice(uint32_t limitMs);
    bool Sleep(int64_t ms);
    bool Stopped() const;
    bool UsbMode() const;
    std::string Gateway() const;

    IMonitorHost& m_host;
    TrovUtil::CStopSignal& m_stop;
    TrovNet::CCancelToken& m_cancel;
    const ConnectMethodTiming& m_timing;
    const MonitorControl& m_monitor;
    CMonitorRecovery m_recovery;
};

}  // namespace TrovApp
