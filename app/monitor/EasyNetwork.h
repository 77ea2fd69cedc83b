// The easy network's fixed records: the three SSIDs a parent device offers, the record a
// child device links with, the PC's WLAN profile for the "L_" network, and the pass phrase
// they all share. The pass phrase is a setting ("EASY_NETWORK_PASSPHRASE" in section "MISC"
// of Misc.ini) whose default is the one every device of the easy network ships with; it is
// read on every use and never logged.
#pragma once

#include <string>
#include <vector>

#include "shared/SSIDInfo.h"

namespace TrovApp {

inline constexpr const char* kKeyEasyNetworkPassPhrase = "EASY_NETWORK_PASSPHRASE";

// The easy network's pass phrase (the setting, else the shipped default).
std::string EasyNetworkPassPhrase();

// One SSID record for the device: WPA2 with AES, the pass phrase, the given channel.
TrovGlobal::SSIDInfo EasyNetworkDeviceRecord(const std::string& ssid, int channel);
// The three SSIDs of a parent device, in the order "W_", "L_", "P.App_".
std::vector<TrovGlobal::SSIDInfo> EasyNetworkParentRecords(int channel);
// The PC's WLAN profile for an easy-network SSID: "WPA2PSK", "AES", the pass phrase.
TrovGlobal::SSIDInfo EasyNetworkProfileRecord(const std::string& ssid);

// True when a survey or scan result names the SSID.
bool SurveyHas(const std::vector<TrovGlobal::SSIDInfo2>& list, const std::string& ssid);
// True when a list of device SSIDs names the SSID.
bool SsidListHas(const std::vector<TrovGlobal::SSIDInfo>& list, const std::string& ssid);

}  // namespace TrovApp
