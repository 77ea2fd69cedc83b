// TrovApp::IMonitorHost: what the connection monitor (and its recovery steps) needs from the
// session it runs in. The session implements it; tests give it their own pieces. Every
// method may be called on the monitor's thread while the session's other threads run.
#pragma once

#include <cstdint>
#include <string>

#include "app/member/ModeChangeSlots.h"
#include "shared/GlobalData.h"

namespace TrovApp {

class IAskUser;
class IServiceSender;
class ISessionObserver;

class IMonitorHost {
public:
    virtual ~IMonitorHost() = default;

    // The session's global data block. The monitor reads the connection kind, the channel
    // and the addresses, and publishes the gateway, this PC's address, the device's mode,
    // its access-point address and its SSIDs (snapshots and atomics, no lock).
    virtual TrovGlobal::GlobalData& Global() = 0;
    // Where the routing records for the companion daemon go.
    virtual IServiceSender& Service() = 0;
    // Who answers the monitor's questions; null: every question takes its safe default.
    virtual IAskUser* Asker() = 0;
    // Messages, the waiting and progress windows' texts, and connection changes.
    virtual ISessionObserver& Events() = 0;
    // The peer port of the members (the parent's PC is asked there).
    virtual uint32_t PeerPort() = 0;
    // The WLAN handle of Wi-Fi mode (CTrovWlanApi); null when there is none.
    virtual void* WlanHandle() { return Global().hWLan; }
    // This PC's slot list for children, as parent of an easy network: the monitor empties it
    // when it starts and when this device has become the parent.
    virtual CModeChangeSlots& ModeChangeSlots() { return CModeChangeSlots::Instance(); }
    // Stops peer server 1 and starts it on newIp with the member port; false when it cannot
    // listen there. The monitor calls it when this PC's address has changed.
    virtual bool RestartServer1(const std::string& newIp) = 0;
};

}  // namespace TrovApp
