// The network library's settings in "Misc.ini" (section "MISC"): the credential the device's
// CGI programs expect and the update server's host. Read on every use, so a change takes
// effect with the next exchange.
#pragma once

#include <string>

namespace TrovNet {

inline constexpr const char* kMiscSection = "MISC";
inline constexpr const char* kKeyDeviceUser = "DEVICE_USER";
inline constexpr const char* kKeyDevicePassword = "DEVICE_PASSWORD";
inline constexpr const char* kKeyUpdateServerHost = "UPDATE_SERVER_HOST";

// "user:password" for the Basic authorization line. Never log it.
std::string DeviceCredential();

// The update server's host ("name" or "name:port"); empty when none is configured.
std::string UpdateServerHost();

}  // namespace TrovNet
