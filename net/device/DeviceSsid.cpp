// CTrovNetApi: the device's three access-point SSIDs, linking its WAN side to another
// network, and the translation of authentication and encryption texts into device codes.
#include <string_view>

#include "net/device/DeviceSettle.h"
#include "net/device/ReplyReaders.h"
#include "net/device/TrovNetApi.h"

namespace TrovNet {

namespace {
// Entries after the third in the caller's vector are ignored.
constexpr size_t kDeviceSsidCount = 3;

// Authentication text -> code; -1 when unknown. Comparisons are exact.
int AuthCode(std::string_view auth) {
    // The codes are not consecutive: WPA2 is 4 and WPA2_MIXED is 6. A lowercase "wpa2" gives -1.
    if (auth == "NONE")
        return 0;
    if (auth == "WEP")
        return 1;
    if (auth == "WPA")
        return 2;
    if (auth == "WPA2")
        return 4;
    if (auth == "WPA2_MIXED")
        return 6;
    return -1;
}

// Encryption text -> code for the given authentication code; -1 when unknown.
int EncCode(int auth, std::string_view enc) {
    // The encryption codes depend on the authentication. WEP takes WEP64 or WEP128 (1 or 2), while
    // every other authentication shares TKIP, AES and "TKIP + AES" (1, 2, 3). For example, WPA2
    // with AES gives auth 4 and enc 2.
    if (auth == 0)
        return 0;  // open network: the encryption text is not looked at
    if (auth == 1) {
        if (enc == "WEP64")
            return 1;
        if (enc == "WEP128")
            return 2;
        return -1;
    }
    if (enc == "TKIP")
        return 1;
    if (enc == "AES")
        return 2;
    // The text must match exactly, spaces included, so "TKIP+AES" gives -1.
    if (enc == "TKIP + AES")
        return 3;
    return -1;
}
}  // namespace

// An unknown authentication or encryption text returns 0 and leaves out untouched. The fields are
// copied only after both codes are valid, and nFormat is always 0.
int CTrovNetApi::SSIDInfo2SSID_INFO(const TrovGlobal::SSIDInfo& in,
                                    CHttpRequest::_struct_SSID_INFO& out) {
    const int auth = AuthCode(in.strAuthentication);
    if (auth < 0)
        return 0;
    const int enc = EncCode(auth, in.strEncryption);
    if (enc < 0)
        return 0;
    out.strSSID = in.strSSID;
    out.strPassword = in.strPassword;
    out.nChannel = in.nChannel;
    out.nAuth = auth;
    out.nEnc = enc;
    out.nFormat = 0;
    return 1;
}

int CTrovNetApi::GetTrovAPSSIDs(const std::string& host, std::vector<TrovGlobal::SSIDInfo>& ssids) {
    CHttpRequest request;
    std::string reply;
    if (request.MultiSsidGet(host, reply) != 0)
        return 0;
    return ReplyReaders::Ssids(reply, ssids);
}

int CTrovNetApi::SetTrovAPSSIDs(const std::string& host,
                                const std::vector<TrovGlobal::SSIDInfo>& ssids) {
    std::vector<CHttpRequest::_struct_SSID_INFO> records;
    // Any record that fails to convert aborts the call before a request is sent, so the device
    // never gets a partial list. Fewer than three entries send fewer records.
    for (size_t i = 0; i < ssids.size() && i < kDeviceSsidCount; ++i) {
        CHttpRequest::_struct_SSID_INFO record;
        if (!SSIDInfo2SSID_INFO(ssids[i], record))
            return 0;
        records.push_back(std::move(record));
    }
    CHttpRequest request;
    std::string reply;
    if (request.MultiSsidSet(host, records, reply) != 0 || !ReplyReaders::Status(reply))
        return 0;
    WaitForDeviceToSettle();
    return 1;
}

// An empty SSID is rejected before conversion. Unlike SetTrovAPSSIDs, no settle pause follows the
// link-up.
int CTrovNetApi::ConnectToAP(const std::string& host, const TrovGlobal::SSIDInfo& ssid) {
    if (ssid.strSSID.empty())
        return 0;
    CHttpRequest::_struct_SSID_INFO record;
    if (!SSIDInfo2SSID_INFO(ssid, record))
        return 0;
    CHttpRequest request;
    std::string reply;
    if (request.SsidLinkup(host, record, reply) != 0)
        return 0;
    return ReplyReaders::Status(reply);
}

}  // namespace TrovNet
