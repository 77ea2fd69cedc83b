// The device's named CGI requests: each builds its path and form body and POSTs it with the
// device time-out. Form values are inserted as they are; the device's CGI programs read the
// body without percent-decoding.
#include <string>

#include "net/http/HttpRequest.h"
#include "util/config/Timing.h"

namespace TrovNet {

namespace {
// The device's CGI endpoints, one per request method below. Each starts with '/' and holds only
// printable characters without spaces, so the path check in PostFormMs accepts it.
constexpr const char* kApModeGet = "/goform/ZEPHRON_CGI_APMODE_GET";
constexpr const char* kApModeSet = "/goform/ZEPHRON_CGI_APMODE_SET";
constexpr const char* kMultiSsidGet = "/goform/ZEPHRON_CGI_MULTI_SSID_GET";
constexpr const char* kMultiSsidSet = "/goform/ZEPHRON_CGI_MULTI_SSID_SET";
constexpr const char* kApRssiGet = "/goform/ZEPHRON_CGI_AP_RSSI_GET";
constexpr const char* kApSiteSurveyGet = "/goform/ZEPHRON_CGI_AP_SITE_SURVEY_GET";
constexpr const char* kSsidLinkup = "/goform/ZEPHRON_CGI_SSID_LINKUP";
constexpr const char* kRadioOnOffSet = "/goform/ZEPHRON_CGI_RADIO_ONOFF_SET";
constexpr const char* kRadioOnOffGet = "/goform/ZEPHRON_CGI_RADIO_ONOFF_GET";
constexpr const char* kProductNameGet = "/goform/ZEPHRON_CGI_PRODUCT_NAME_GET";
constexpr const char* kWanLinkupBssid = "/goform/ZEPHRON_CGI_WAN_LINKUP_BSSID";
constexpr const char* kDhcpTbl = "/goform/ZEPHRON_CGI_DHCP_TBL";
constexpr const char* kWanMacTableGet = "/goform/ZEPHRON_CGI_WAN_MAC_TABLE_GET";

// "ssidno_N=..&password_N=..&channel_N=..&auth_N=..&enc_N=..&format_N=.."
std::string SsidGroup(int n, const CHttpRequest::_struct_SSID_INFO& s) {
    // n is the 1-based SSID number, so the entry at index 0 gives keys such as "ssidno_1" and
    // "format_1". Numeric fields are written in decimal.
    const std::string k = std::to_string(n);
    return "ssidno_" + k + "=" + s.strSSID + "&password_" + k + "=" + s.strPassword + "&channel_" +
           k + "=" + std::to_string(s.nChannel) + "&auth_" + k + "=" + std::to_string(s.nAuth) +
           "&enc_" + k + "=" + std::to_string(s.nEnc) + "&format_" + k + "=" +
           std::to_string(s.nFormat);
}
}  // namespace

// Every named device request goes through here, so all use the configured device time-out in
// milliseconds. The result is PostFormMs's code, and reply changes only on HTTP_OK with a UTF-8
// body.
int CHttpRequest::DevicePost(const std::string& host, const char* path, const std::string& body,
                             std::string& reply) {
    return PostFormMs(host, path, body, TrovUtil::Timings().deviceHttpLimitMs, reply);
}

int CHttpRequest::ApModeGet(const std::string& host, std::string& reply) {
    // An empty body still goes out as a POST, with "Content-Length: 0".
    return DevicePost(host, kApModeGet, "", reply);
}

int CHttpRequest::ApModeSet(const std::string& host, int mode, std::string& reply) {
    return DevicePost(host, kApModeSet, "mode=" + std::to_string(mode), reply);
}

int CHttpRequest::MultiSsidGet(const std::string& host, std::string& reply) {
    return DevicePost(host, kMultiSsidGet, "", reply);
}

// Only the first three entries are read; any further ones are ignored. For SSIDs {"A", "", "C"}
// the body holds groups 1 and 3, because group numbers follow the entry's position, not how many
// groups were sent.
std::string CHttpRequest::MultiSsidBody(const std::vector<_struct_SSID_INFO>& ssids) {
    std::string body;
    for (size_t i = 0; i < ssids.size() && i < 3; ++i) {
        if (ssids[i].strSSID.empty())
            continue;  // nothing is sent for that SSID number
        // '&' goes only between groups, so a list with no non-empty SSID gives an empty body.
        if (!body.empty())
            body += '&';
        body += SsidGroup(static_cast<int>(i) + 1, ssids[i]);
    }
    return body;
}

int CHttpRequest::MultiSsidSet(const std::string& host, const std::vector<_struct_SSID_INFO>& ssids,
                               std::string& reply) {
    // The body is built before the request, and an empty one is posted as it is.
    return DevicePost(host, kMultiSsidSet, MultiSsidBody(ssids), reply);
}

int CHttpRequest::ApRssiGet(const std::string& host, std::string& reply) {
    return DevicePost(host, kApRssiGet, "", reply);
}

int CHttpRequest::ApSiteSurveyGet(const std::string& host, std::string& reply) {
    return DevicePost(host, kApSiteSurveyGet, "", reply);
}

int CHttpRequest::SsidLinkup(const std::string& host, const _struct_SSID_INFO& ssid,
                             std::string& reply) {
    // Unlike a multi-SSID group, this body has no key suffix and carries neither channel nor
    // format.
    const std::string body = "ssid=" + ssid.strSSID + "&password=" + ssid.strPassword +
                             "&auth=" + std::to_string(ssid.nAuth) +
                             "&enc=" + std::to_string(ssid.nEnc);
    return DevicePost(host, kSsidLinkup, body, reply);
}

int CHttpRequest::RadioOnOffSet(const std::string& host, int on, std::string& reply) {
    // on is sent as its decimal value, unchecked, so any int reaches the device.
    return DevicePost(host, kRadioOnOffSet, "switch=" + std::to_string(on), reply);
}

int CHttpRequest::RadioOnOffGet(const std::string& host, std::string& reply) {
    return DevicePost(host, kRadioOnOffGet, "", reply);
}

int CHttpRequest::ProductNameGet(const std::string& host, std::string& reply) {
    return DevicePost(host, kProductNameGet, "", reply);
}

int CHttpRequest::WanLinkupBssid(const std::string& host, std::string& reply) {
    return DevicePost(host, kWanLinkupBssid, "", reply);
}

int CHttpRequest::DhcpTbl(const std::string& host, std::string& reply) {
    return DevicePost(host, kDhcpTbl, "", reply);
}

int CHttpRequest::WanMacTableGet(const std::string& host, std::string& reply) {
    return DevicePost(host, kWanMacTableGet, "", reply);
}

}  // namespace TrovNet
