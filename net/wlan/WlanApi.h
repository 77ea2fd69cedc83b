// TrovNet::CTrovWlanApi: this PC's Wi-Fi adapter, as static functions beside CTrovNetApi:
// list the networks the adapter sees, store a WPA pass-phrase profile named by the SSID,
// connect to it and wait for the outcome, disconnect, delete profiles, and check that the
// network service answers. Results are 1 for success and 0 for failure unless said
// otherwise. A handle is an IWlanBackend owned by the caller until CloseWLanHandle; the
// program keeps it in GlobalData.hWLan and the first interface's identity in guidWLan.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/wlan/IWlanBackend.h"
#include "shared/SSIDInfo.h"

namespace TrovNet {

class CTrovWlanApi {
public:
    // ConnectToAP's limit when none is given: Timings().wlanConnectLimitMs.
    static constexpr int64_t kConnectLimitFromTimings = -1;

    // A handle on the network manager reached over the bus at busAddress (empty: the
    // machine's system bus).
    static int OpenWLanHandle(void*& handle, const std::string& busAddress = std::string());
    // A handle on another backend (tests, other platforms).
    static int OpenWLanHandle(void*& handle, std::unique_ptr<IWlanBackend> backend);
    // Closes a non-empty handle; always 1.
    static int CloseWLanHandle(void* handle);
    // 1 when the network service answers on the bus (the Wi-Fi service check of start-up).
    static int IsWLanServiceRunning(const std::string& busAddress = std::string());

    static int EnumWLanInterfaces(void* handle, std::vector<WlanInterface>& list);
    // The first Wi-Fi interface; 0 when the list cannot be read or is empty.
    static int GetWLanInterfaceGuid(void* handle, WlanGuid& guid);

    // Appends the networks in reach that the PC is neither connected to nor has a profile
    // for; signal is the quality (0..100) halved. 1 even when the scan cannot be read.
    static int GetSSIDList(void* handle, const WlanGuid& guid,
                           std::vector<TrovGlobal::SSIDInfo2>& list);
    // Disconnects the interface, then stores the profile (name = SSID, replacing one of that
    // name). Authentication and encryption are the profile keywords ("WPA2PSK", "AES").
    static int SetProfile(void* handle, const WlanGuid& guid, const TrovGlobal::SSIDInfo& info);
    // Connects with the profile named by the SSID and waits up to limitMs. failed becomes 1
    // when the request is malformed, the network is not in reach, or the attempt ends
    // without connecting (wrong key, another profile joined, time limit); other refusals
    // leave it unchanged.
    static int ConnectToAP(void* handle, const WlanGuid& guid, const TrovGlobal::SSIDInfo& info,
                           int& failed, int64_t limitMs = kConnectLimitFromTimings);
    static int DisconnectFromAP(void* handle, const WlanGuid& guid);
    // 0 when no profile has that name or the service refuses.
    static int DeleteProfile(void* handle, const WlanGuid& guid, const std::string& name);
};

}  // namespace TrovNet
