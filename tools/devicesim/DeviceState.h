// The simulated device: its settings and tables, and its answers to every CGI request
// under "/goform/ZEPHRON_CGI_" (Basic authentication checked first).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "tools/simhttp/RawHttpServer.h"

namespace TrovSim {

struct SimSsid {
    std::string ssid;
    std::string password;
    int channel = 1;
    std::string auth = "NONE";  // "NONE", "WEP", "WPA", "WPA2", "WPA2_MIXED"
    std::string enc;            // "WEP64", "WEP128", "TKIP", "AES", "TKIP + AES" or empty
};

struct SurveyEntry {
    int rssi = 0;
    std::string ssid;
};

class DeviceState {
public:
    DeviceState();

    // Applies "key=value" lines (state files and /_sim/state). A list key (survey, dhcp,
    // linked) replaces the list the first time it appears in one text. Unknown keys fail.
    bool Apply(const std::string& text, std::string& error);
    // The state as the same "key=value" lines.
    std::string Dump() const;

    // Answers one CGI request; a "devstatus" fault replaces the reply's status.
    RawResponse Handle(const RawRequest& request, const Fault* fault);
    // The /_sim/state control path: GET dumps, POST applies.
    RawResponse Control(const RawRequest& request);

    void SetUser(const std::string& user);
    void SetPassword(const std::string& password);

private:
    std::string Reply(const std::string& cgi, const std::string& body, std::string& error);
    bool SetSsids(const std::string& body, std::string& error);

    mutable std::mutex m_mutex;
    // The account the device is shipped with; the program's default setting matches it.
    std::string m_user = "guest";
    std::string m_password = "lq3vbn7x";
    unsigned m_mode = 0;
    SimSsid m_ssids[3];
    int m_radio = 1;
    unsigned m_rssi = 0;
    std::vector<SurveyEntry> m_survey;
    std::vector<std::string> m_dhcp;
    std::string m_wanMac = "001122334455";
    std::vector<std::string> m_linked;
    std::string m_name = "Quillora Device";
    std::string m_version = "1.00";
    SimSsid m_wanLink;  // the network the WAN side was last told to join
};

}  // namespace TrovSim
