// The easy network's records and its pass-phrase setting.
#include "app/monitor/EasyNetwork.h"

#include <algorithm>

#include "shared/Constants.h"
#include "util/config/HomeFolder.h"
#include "util/config/IniFile.h"

namespace TrovApp {

namespace {
// The pass phrase every device of the easy network ships with.
constexpr const char* kDefaultEasyNetworkPassPhrase = "20406080";
// Section of the settings file read through MiscIniPath that holds the pass-phrase key.
constexpr const char* kMiscSection = "MISC";
}  // namespace

// Read on every call, so a changed setting reaches the next record built; the shipped default is
// passed as the fallback value.
std::string EasyNetworkPassPhrase() {
    return TrovUtil::CIniFile::GetProfileString(kMiscSection, kKeyEasyNetworkPassPhrase,
                                                kDefaultEasyNetworkPassPhrase,
                                                TrovUtil::MiscIniPath());
}

// Differs from EasyNetworkProfileRecord only in the authentication name ("WPA2" here, "WPA2PSK"
// there) and in carrying the caller's channel.
TrovGlobal::SSIDInfo EasyNetworkDeviceRecord(const std::string& ssid, int channel) {
    TrovGlobal::SSIDInfo r;
    r.nChannel = channel;
    r.strSSID = ssid;
    r.strAuthentication = "WPA2";
    r.strEncryption = "AES";
    r.strPassword = EasyNetworkPassPhrase();
    return r;
}

// All three records get the same channel, and each reads the pass phrase again, so the setting is
// read three times per call.
std::vector<TrovGlobal::SSIDInfo> EasyNetworkParentRecords(int channel) {
    return {EasyNetworkDeviceRecord(TrovGlobal::EASY_NETWORK_SSID_W, channel),
            EasyNetworkDeviceRecord(TrovGlobal::EASY_NETWORK_SSID_L, channel),
            EasyNetworkDeviceRecord(TrovGlobal::EASY_NETWORK_SSID_P, channel)};
}

// The channel stays 0: the PC's profile names no channel.
TrovGlobal::SSIDInfo EasyNetworkProfileRecord(const std::string& ssid) {
    TrovGlobal::SSIDInfo r;
    r.nChannel = 0;
    r.strSSID = ssid;
    r.strAuthentication = "WPA2PSK";
    r.strEncryption = "AES";
    r.strPassword = EasyNetworkPassPhrase();
    return r;
}

// Whole-SSID, case-sensitive comparison; an empty list gives false.
bool SurveyHas(const std::vector<TrovGlobal::SSIDInfo2>& list, const std::string& ssid) {
    return std::any_of(list.begin(), list.end(),
                       [&](const TrovGlobal::SSIDInfo2& e) { return e.strSSID == ssid; });
}

bool SsidListHas(const std::vector<TrovGlobal::SSIDInfo>& list, const std::string& ssid) {
    return std::any_of(list.begin(), list.end(),
                       [&](const TrovGlobal::SSIDInfo& e) { return e.strSSID == ssid; });
}

}  // namespace TrovApp
