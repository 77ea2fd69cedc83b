// TrovNet::CHttpRequest: one HTTP/1.1 POST exchange with the device's CGI programs or the
// update server, and the device's named requests built on it. One object serves one operation
// and lives on the caller's stack; exchanges on different objects may run at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace TrovNet {

class CHttpRequest {
public:
    // Result codes of PostForm.
    enum : int {
        HTTP_OK = 0,           // status 200 and the whole body read
        HTTP_BAD_STATUS = 1,   // the server answered with another status
        HTTP_NO_STATUS = 2,    // the request went out but no status line came back
        HTTP_READ_ERROR = 3,   // transport error while reading the body
        HTTP_SEND_ERROR = -1,  // body not convertible, or transport error up to sending
    };

    // The numeric form of one SSID as the device expects it.
    struct _struct_SSID_INFO {
        std::string strSSID;
        std::string strPassword;
        int nChannel = 0;
        int nAuth = 0;
        int nEnc = 0;
        int nFormat = 0;
    };

    CHttpRequest() = default;
    virtual ~CHttpRequest() = default;
    CHttpRequest(const CHttpRequest&) = delete;
    CHttpRequest& operator=(const CHttpRequest&) = delete;

    // POSTs the form body to http://host/path (host: an address or name, optionally with
    // ":port"; port 80 otherwise) with the fixed header block and the device credential.
    // Connect, send and receive are each limited to timeoutSec seconds. On result 0 the reply
    // text is the body when it is valid UTF-8, else left as passed in.
    int PostForm(const std::string& host, const std::string& path, const std::string& body,
                 int timeoutSec, std::string& reply);
    // The same with the limit in milliseconds (what the operations pass, from Timings()).
    int PostFormMs(const std::string& host, const std::string& path, const std::string& body,
                   int64_t timeoutMs, std::string& reply);

    // A flag that, once non-zero, ends the running exchange as a transport error. Nothing
    // wakes the exchange's wait when a plain flag is set, so it is looked at every 100 ms;
    // a cancel that must act at once is a CCancelToken made current with CCancelScope (its
    // Cancel wakes the wait; its Flag() passed here adds no look). Optional; the flag must
    // outlive the object.
    void SetCancelFlag(const std::atomic<int>* cancel) { m_pCancel = cancel; }

    // ---- device requests: each POSTs its path with the device time-out ----------------
    int ApModeGet(const std::string& host, std::string& reply);
    int ApModeSet(const std::string& host, int mode, std::string& reply);
    int MultiSsidGet(const std::string& host, std::string& reply);
    int MultiSsidSet(const std::string& host, const std::vector<_struct_SSID_INFO>& ssids,
                     std::string& reply);
    int ApRssiGet(const std::string& host, std::string& reply);
    int ApSiteSurveyGet(const std::string& host, std::string& reply);
    int SsidLinkup(const std::string& host, const _struct_SSID_INFO& ssid, std::string& reply);
    int RadioOnOffSet(const std::string& host, int on, std::string& reply);
    int RadioOnOffGet(const std::string& host, std::string& reply);
    int ProductNameGet(const std::string& host, std::string& reply);
    int WanLinkupBssid(const std::string& host, std::string& reply);
    int DhcpTbl(const std::string& host, std::string& reply);
    int WanMacTableGet(const std::string& host, std::string& reply);

    // The body MultiSsidSet sends: one group per record with a non-empty SSID, joined by '&'.
    static std::string MultiSsidBody(const std::vector<_struct_SSID_INFO>& ssids);

    // RFC 4648 Base64 with '=' padding and no line breaks.
    static std::string Base64Encode(std::string_view bytes);

    std::string m_strError;       // message of the last transport error, else empty
    uint32_t m_dwStatusCode = 0;  // status of the last reply, 0 before one was read

private:
    int DevicePost(const std::string& host, const char* path, const std::string& body,
                   std::string& reply);

    const std::atomic<int>* m_pCancel = nullptr;
};

}  // namespace TrovNet
