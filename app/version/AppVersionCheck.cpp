// The version comparisons of the application and the device software, and their combination.
#include "app/version/AppVersionCheck.h"

#include <vector>

#include "util/log/Logger.h"
#include "util/misc/Misc.h"

namespace TrovApp {

namespace {

constexpr size_t kNormalisedLength = 6;

// A network failure stays a network failure; any other unsuccessful fetch result counts as an
// unusable reply.
VersionCheckResult FromFetch(TrovNet::CTrovNetApi::ERR_GETHAV result) {
    return result == TrovNet::CTrovNetApi::GETHAV_NETWORK_ERROR ? VERSION_NETWORK_ERROR
                                                                : VERSION_UNUSABLE;
}

uint64_t Decimal(const std::string& text) {
    return TrovUtil::CMisc::StringToUInt64(text, 10);
}

}  // namespace

// The latest-release fetcher is the network library's static function itself; the device fetcher
// wraps GetTrovName in a lambda.
VersionFetchers NetworkVersionFetchers() {
    VersionFetchers f;
    f.latest = &TrovNet::CTrovNetApi::GetTrovAppLatestVersion;
    f.deviceName = [](const std::string& host, TrovGlobal::TrovName& name) {
        return TrovNet::CTrovNetApi::GetTrovName(host, name);
    };
    return f;
}

// Example: "1.12" already has a ".", so only "00" is added to reach 6 characters, giving "1.1200".
// "2" becomes "2." and then "2.0000". Text of 6 or more characters keeps its length.
std::string NormaliseVersionName(const std::string& name) {
    std::string text = name;
    if (text.find('.') == std::string::npos)
        text += '.';
    while (text.size() < kNormalisedLength)
        text += '0';
    return text;
}

std::string ShownVersionName(const std::string& normalised) {
    // Example: "1.1200" becomes "1.12"; text of 2 characters or fewer gives an empty string.
    return normalised.size() <= 2 ? std::string() : normalised.substr(0, normalised.size() - 2);
}

VersionCheckResult CompareAppVersion(const std::string& normalisedServer,
                                     const std::string& installed) {
    const std::vector<std::string> server = TrovUtil::CMisc::SplitString(normalisedServer, '.');
    const std::vector<std::string> current = TrovUtil::CMisc::SplitString(installed, '.');
    // Each side needs exactly one "."; "1.2.3" or a text without any "." is unusable.
    if (server.size() != 2 || current.size() != 2)
        return VERSION_UNUSABLE;
    const uint64_t serverMajor = Decimal(server[0]);
    const uint64_t currentMajor = Decimal(current[0]);
    // Major parts are compared first, then minor parts as whole numbers. Server "1.1200" against
    // installed "1.1100" compares 1 = 1, then 1200 > 1100, so newer. An equal or lower server
    // version counts as current.
    if (serverMajor > currentMajor)
        return VERSION_NEWER;
    if (serverMajor == currentMajor && Decimal(server[1]) > Decimal(current[1]))
        return VERSION_NEWER;
    return VERSION_CURRENT;
}

VersionCheckResult CheckAppVersion(const std::string& host, TrovGlobal::VersionInfo& record,
                                   const VersionFetchers& fetchers) {
    const auto fetched = fetchers.latest(host, kVersionCheckPath, kAppVersionBody, record);
    if (fetched != TrovNet::CTrovNetApi::GETHAV_OK)
        return FromFetch(fetched);
    // The record keeps the normalised name, so the pair handed to observers carries the normalised
    // text too.
    record.strVersionName = NormaliseVersionName(record.strVersionName);
    const VersionCheckResult result = CompareAppVersion(record.strVersionName);
    if (result == VERSION_UNUSABLE)
        TROV_LOG_ERROR("the update server's application version \"%s\" cannot be compared",
                       record.strVersionName.c_str());
    return result;
}

VersionCheckResult CheckDeviceVersion(const std::string& host, const std::string& gateway,
                                      TrovGlobal::VersionInfo& record,
                                      const VersionFetchers& fetchers) {
    // Without an update server there is nothing to compare with: the device is not asked
    // either, so nothing at all is sent.
    if (host.empty())
        return VERSION_NETWORK_ERROR;
    TrovGlobal::TrovName name;
    // The device is asked before the server, so a silent device costs no request to the update
    // server.
    if (gateway.empty() || fetchers.deviceName(gateway, name) == 0) {
        TROV_LOG_ERROR("the device did not tell its software version");
        return VERSION_UNUSABLE;
    }
    const std::string prefix = kDeviceVersionPrefix;
    // The version text must start with the prefix; the rest is read as a decimal number, e.g. the
    // prefix followed by "123" gives 123.
    if (name.strVersion.compare(0, prefix.size(), prefix) != 0) {
        TROV_LOG_ERROR("the device's software version \"%s\" is not understood",
                       name.strVersion.c_str());
        return VERSION_UNUSABLE;
    }
    const uint64_t installed = Decimal(name.strVersion.substr(prefix.size()));
    const auto fetched = fetchers.latest(host, kVersionCheckPath, kDeviceVersionBody, record);
    if (fetched != TrovNet::CTrovNetApi::GETHAV_OK)
        return FromFetch(fetched);
    // The server's device version name is read as a plain decimal, without normalising: server 130
    // against installed 123 is newer.
    return Decimal(record.strVersionName) > installed ? VERSION_NEWER : VERSION_CURRENT;
}

VersionCheckResult CombineVersionResults(VersionCheckResult app, VersionCheckResult device) {
    // Results are tried in priority order. E.g. app network failure with device current combines
    // to current; app unusable with device newer combines to newer.
    for (VersionCheckResult r : {VERSION_NEWER, VERSION_CURRENT, VERSION_UNUSABLE}) {
        if (app == r || device == r)
            return r;
    }
    return VERSION_NETWORK_ERROR;
}

VersionCheckResult CheckVersions(const std::string& host, uint32_t softwareType,
                                 const std::string& gateway, VersionPair& pair,
                                 const VersionFetchers& fetchers, VersionCheckResult* appResult,
                                 VersionCheckResult* deviceResult) {
    const auto compared = [](VersionCheckResult r) {
        return r == VERSION_NEWER || r == VERSION_CURRENT;
    };
    TrovGlobal::VersionInfo app;
    const VersionCheckResult a = CheckAppVersion(host, app, fetchers);
    // Only a compared result fills the pair, so a failed check leaves that record empty.
    if (compared(a))
        pair.app = app;
    VersionCheckResult d = VERSION_NETWORK_ERROR;
    // Other software types skip the device. Its result then stays network failure, which
    // CombineVersionResults ranks lowest, so the combined result is the application's.
    if (softwareType == 0) {
        TrovGlobal::VersionInfo device;
        d = CheckDeviceVersion(host, gateway, device, fetchers);
        if (compared(d))
            pair.device = device;
    }
    if (appResult)
        *appResult = a;
    if (deviceResult)
        *deviceResult = d;
    const VersionCheckResult combined = CombineVersionResults(a, d);
    TROV_LOG_INFO("version check: application %d, device software %d", static_cast<int>(a),
                  static_cast<int>(d));
    return combined;
}

}  // namespace TrovApp
