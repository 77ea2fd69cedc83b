// CTrovWlanApi: the Wi-Fi functions of this PC over an IWlanBackend: the scan filter and
// signal scale, the profile record checks, and the outcome rules of a connection attempt.
#include "net/wlan/WlanApi.h"

#include "net/wlan/NmBackend.h"
#include "util/config/Timing.h"
#include "util/log/Logger.h"
#include "util/text/Utf.h"

namespace TrovNet {

namespace {

// The SSID length limit in bytes; ConnectToAP rejects longer (or empty) names before the backend
// is asked.
constexpr size_t kMaxSsidBytes = 32;

// A handle is the IWlanBackend pointer released by OpenWLanHandle; this does no check, so each
// caller tests for null first.
IWlanBackend* Backend(void* handle) {
    return static_cast<IWlanBackend*>(handle);
}

}  // namespace

// 0 when the bus cannot be reached, and then handle is left as it was.
int CTrovWlanApi::OpenWLanHandle(void*& handle, const std::string& busAddress) {
    std::unique_ptr<CNmBackend> backend = CNmBackend::Open(busAddress);
    if (!backend)
        return 0;
    return OpenWLanHandle(handle, std::move(backend));
}

int CTrovWlanApi::OpenWLanHandle(void*& handle, std::unique_ptr<IWlanBackend> backend) {
    if (!backend)
        return 0;
    // The handle now owns the backend until CloseWLanHandle deletes it through the IWlanBackend
    // pointer.
    handle = backend.release();
    return 1;
}

int CTrovWlanApi::CloseWLanHandle(void* handle) {
    // Deleting a null pointer does nothing, so a null handle also yields 1.
    delete Backend(handle);
    return 1;
}

int CTrovWlanApi::IsWLanServiceRunning(const std::string& busAddress) {
    // A short-lived connection, closed again when this returns.
    std::unique_ptr<CNmBackend> backend = CNmBackend::Open(busAddress);
    return backend && backend->ServiceRunning() ? 1 : 0;
}

int CTrovWlanApi::EnumWLanInterfaces(void* handle, std::vector<WlanInterface>& list) {
    if (handle == nullptr)
        return 0;
    // Reading into a local list leaves the caller's list untouched when the backend fails.
    std::vector<WlanInterface> found;
    if (!Backend(handle)->ListInterfaces(found))
        return 0;
    list = std::move(found);
    return 1;
}

int CTrovWlanApi::GetWLanInterfaceGuid(void* handle, WlanGuid& guid) {
    std::vector<WlanInterface> list;
    if (EnumWLanInterfaces(handle, list) == 0)
        return 0;
    if (list.empty()) {
        TROV_LOG_ERROR("no Wi-Fi interface");
        return 0;
    }
    // Only the first interface the backend lists is used.
    guid = list.front().guid;
    return 1;
}

int CTrovWlanApi::GetSSIDList(void* handle, const WlanGuid& guid,
                              std::vector<TrovGlobal::SSIDInfo2>& list) {
    std::vector<WlanNetwork> networks;
    // A null handle or a failed scan appends nothing but still reports 1, so callers just see an
    // empty survey.
    if (handle == nullptr || !Backend(handle)->Scan(guid, networks))
        return 1;
    for (const WlanNetwork& net : networks) {
        if (net.connected || net.hasProfile)
            continue;
        // Names that are not text cannot be shown or typed back; they are left out.
        if (net.ssid.empty() || !TrovUtil::IsValidUtf8(net.ssid))
            continue;
        TrovGlobal::SSIDInfo2 item;
        item.strSSID = net.ssid;
        // Integer halving: a quality of 87 gives a signal of 43, and 100 gives 50.
        item.nSignal = net.quality / 2;
        list.push_back(std::move(item));
    }
    return 1;
}

int CTrovWlanApi::SetProfile(void* handle, const WlanGuid& guid, const TrovGlobal::SSIDInfo& info) {
    if (handle == nullptr || info.strSSID.empty())
        return 0;
    // A failed disconnect stops here, and no profile is stored.
    if (!Backend(handle)->Disconnect(guid))
        return 0;
    WlanProfile profile;
    profile.ssid = info.strSSID;
    profile.authentication = info.strAuthentication;
    profile.encryption = info.strEncryption;
    profile.passphrase = info.strPassword;
    return Backend(handle)->StoreProfile(guid, profile) ? 1 : 0;
}

int CTrovWlanApi::ConnectToAP(void* handle, const WlanGuid& guid, const TrovGlobal::SSIDInfo& info,
                              int& failed, int64_t limitMs) {
    if (handle == nullptr)
        return 0;
    // Any negative limit, kConnectLimitFromTimings included, takes the configured limit.
    if (limitMs < 0)
        limitMs = TrovUtil::Timings().wlanConnectLimitMs;
    // Starting at InvalidArgument makes a rejected SSID reach the default case below; a 33-byte
    // SSID sets failed to 1 without a call to the backend.
    WlanConnectOutcome outcome = WlanConnectOutcome::InvalidArgument;
    if (info.strSSID.empty() || info.strSSID.size() > kMaxSsidBytes)
        TROV_LOG_ERROR("connect: SSID of %zu bytes", info.strSSID.size());
    else
        outcome = Backend(handle)->Connect(guid, info.strSSID, limitMs);
    switch (outcome) {
        case WlanConnectOutcome::Connected:
            return 1;
        // A refusal returns 0 but leaves failed as the caller set it.
        case WlanConnectOutcome::Refused:
            return 0;
        default:
            failed = 1;
            return 0;
    }
}

int CTrovWlanApi::DisconnectFromAP(void* handle, const WlanGuid& guid) {
    return handle != nullptr && Backend(handle)->Disconnect(guid) ? 1 : 0;
}

int CTrovWlanApi::DeleteProfile(void* handle, const WlanGuid& guid, const std::string& name) {
    return handle != nullptr && Backend(handle)->DeleteProfile(guid, name) ? 1 : 0;
}

}  // namespace TrovNet
