// TrovNet::CTrovNetApi: every operation on the device and the update server, as static
// functions. Results are 1 for success and 0 for failure unless said otherwise; outputs are
// left as they were on failure (lists may hold what was appended before it). Text is UTF-8.
// Implementations by topic: DeviceMode, DeviceSsid, DeviceRadio, DeviceName (net/device),
// Discovery (net/discovery), VersionCheck (net/version).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "net/http/HttpRequest.h"
#include "shared/SSIDInfo.h"
#include "shared/TrovName.h"
#include "shared/VersionInfo.h"

namespace TrovNet {

class CCancelToken;

class CTrovNetApi {
public:
    // ---- device operating mode, SSIDs, radio, signal, name --------------------------------
    static int GetTrovMode(const std::string& host, unsigned& mode);
    static int SetTrovMode(const std::string& host, int mode);  // then waits for the device
    static int GetTrovAPSSIDs(const std::string& host, std::vector<TrovGlobal::SSIDInfo>& ssids);
    // Sends at most the first three records; waits for the device after success.
    static int SetTrovAPSSIDs(const std::string& host,
                              const std::vector<TrovGlobal::SSIDInfo>& ssids);
    static int GetAPRssi(const std::string& host, unsigned& rssi);
    static int GetSSIDList(const std::string& host, std::vector<TrovGlobal::SSIDInfo2>& list);
    static int ConnectToAP(const std::string& host, const TrovGlobal::SSIDInfo& ssid);
    static int EnableRadio(const std::string& host, int on);  // then waits for the device
    static int GetRadioStatus(const std::string& host, int& on);
    static int GetTrovName(std::string host, TrovGlobal::TrovName& name);

    // ---- local network discovery -----------------------------------------------------------
    // The device's address and this PC's address on its network.
    static int GetGateway(std::string& gateway, std::string& localIP);
    // Appends the candidate member addresses. A non-zero cancel flag ends the work with 0; an
    // exchange under way notices a plain flag within 100 ms (at once when the flag is the
    // Flag() of the token of the thread's CCancelScope).
    static int GetAllIPsInTrovNet(int skipModeQuery, const std::string& gateway,
                                  std::vector<std::string>& ips, const std::atomic<int>& cancel);
    // The same, ended by the token: its Cancel (from any thread) ends the exchange under way
    // at once, with 0. The work runs under a CCancelScope of the token.
    static int GetAllIPsInTrovNet(int skipModeQuery, const std::string& gateway,
                                  std::vector<std::string>& ips, CCancelToken& cancel);
    // The device's access-point-side addresses, derived from its WAN MAC.
    static int GetTrovAPIPs(const std::string& host, std::string& gatewayIP, std::string& netIP);
    static int GetDHCPTable(const std::string& host, std::vector<std::string>& ips);

    // ---- update server ---------------------------------------------------------------------
    enum ERR_GETHAV : int {
        GETHAV_OK = 0,             // reply read, record filled
        GETHAV_NETWORK_ERROR = 1,  // the exchange failed (or no host is configured)
        GETHAV_BAD_REPLY = 2,      // a reply came but is not usable
    };
    static ERR_GETHAV GetTrovAppLatestVersion(const std::string& host, const std::string& path,
                                              const std::string& body,
                                              TrovGlobal::VersionInfo& info);

protected:
    friend class CTrovNetApiTestPeer;

    // Authentication and encryption texts to the device's codes; 0 when a text is unknown.
    static int SSIDInfo2SSID_INFO(const TrovGlobal::SSIDInfo& in,
                                  CHttpRequest::_struct_SSID_INFO& out);
    // Two addresses from bytes 4 to 6 of a 12-digit MAC text: A.B.C.1 and 10.A.B.C, with C
    // lowered by one unless keepLastByte. Text shorter than 12 characters: nothing changes.
    static void MAC2IP(const std::string& mac, int keepLastByte, std::string& gatewayIP,
                       std::string& netIP);
};

}  // namespace TrovNet
