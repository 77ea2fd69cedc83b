// The check for newer releases: the application's version against the update server's, the
// device software's version (as the device reports it) against the server's, and the two
// combined. Pure functions over the update server's host and replaceable fetchers, so the
// rules can be tested without a network; the defaults are the network library's operations.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/version/VersionPair.h"
#include "net/device/TrovNetApi.h"
#include "shared/TrovName.h"
#include "shared/VersionInfo.h"

namespace TrovApp {

// The result of each check and of the combined check.
enum VersionCheckResult : int {
    VERSION_NEWER = 0,          // a newer release exists
    VERSION_CURRENT = 1,        // the installed version is current (or newer than the server's)
    VERSION_NETWORK_ERROR = 2,  // no answer (or, for the device software, not asked)
    VERSION_UNUSABLE = 3,       // the reply or a version text cannot be used
};

// The installed application's version: major and minor part separated by ".". The one place
// it is written down.
inline constexpr const char* kCurrentAppVersion = "1.1100";

// The request to the update server.
inline constexpr const char* kVersionCheckPath = "/vercheck.php";
inline constexpr const char* kAppVersionBody = "partnum=RTP77";
inline constexpr const char* kDeviceVersionBody = "partnum=RT77Driver";
// What the device's software version text begins with; the number follows it.
inline constexpr const char* kDeviceVersionPrefix = "ZEPHRON_b";

// Where the checks get their answers from.
struct VersionFetchers {
    // The update server's latest release of a product (host, path, body, out record).
    std::function<TrovNet::CTrovNetApi::ERR_GETHAV(const std::string&, const std::string&,
                                                   const std::string&, TrovGlobal::VersionInfo&)>
        latest;
    // The device's product name and software version (device address, out record); 1 = ok.
    std::function<int(const std::string&, TrovGlobal::TrovName&)> deviceName;
};
// The network library's operations.
VersionFetchers NetworkVersionFetchers();

// "1.12" -> "1.1200", "2" -> "2.0000": a "." when there is none, then "0"s up to 6 characters.
std::string NormaliseVersionName(const std::string& name);
// The version as the user sees it: the normalised text without its last two characters.
std::string ShownVersionName(const std::string& normalised);
// A normalised server version against the installed one: newer, current, or unusable when
// either does not split into exactly two parts at ".".
VersionCheckResult CompareAppVersion(const std::string& normalisedServer,
                                     const std::string& installed = kCurrentAppVersion);

// The application's check: asks the server, normalises the record's version name in place
// and compares it.
VersionCheckResult CheckAppVersion(const std::string& host, TrovGlobal::VersionInfo& record,
                                   const VersionFetchers& fetchers = NetworkVersionFetchers());
// The device software's check: the device at 'gateway' tells its version, the server the
// latest. An empty host sends nothing (network failure); an empty gateway is a device that
// does not answer (unusable).
VersionCheckResult CheckDeviceVersion(const std::string& host, const std::string& gateway,
                                      TrovGlobal::VersionInfo& record,
                                      const VersionFetchers& fetchers = NetworkVersionFetchers());

// The two results as one: newer if either is, else current if either is, else unusable if
// either is, else network failure.
VersionCheckResult CombineVersionResults(VersionCheckResult app, VersionCheckResult device);

// Both checks (the device software only when softwareType is 0, the device on USB); each
// record is copied into the pair only when its check could compare. Returns the combined
// result; appResult and deviceResult, when given, receive the single results.
VersionCheckResult CheckVersions(const std::string& host, uint32_t softwareType,
                                 const std::string& gateway, VersionPair& pair,
                                 const VersionFetchers& fetchers = NetworkVersionFetchers(),
                                 VersionCheckResult* appResult = nullptr,
                                 VersionCheckResult* deviceResult = nullptr);

}  // namespace TrovApp
