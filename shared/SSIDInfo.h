// TrovGlobal::SSIDInfo and SSIDInfo2: one Wi-Fi network as the device and the WLAN code see
// it. SSIDInfo is an SSID of the device (or a network to join); SSIDInfo2 is one access point
// of a survey. Text is UTF-8.
#pragma once

#include <string>

namespace TrovGlobal {

struct SSIDInfo {
    int nChannel = 0;
    std::string strSSID;
    // Device: "NONE", "WEP", "WPA", "WPA2" or "WPA2_MIXED"; WLAN profiles: their keyword.
    std::string strAuthentication;
    // Device: "WEP64", "WEP128", "TKIP", "AES" or "TKIP + AES"; WLAN profiles: their keyword.
    std::string strEncryption;
    std::string strPassword;  // pass phrase or key: never logged
};

struct SSIDInfo2 {
    int nSignal = 0;  // the device's "rssi", or for the PC's own scan the quality halved
    std::string strSSID;
};

}  // namespace TrovGlobal
