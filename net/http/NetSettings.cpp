// Reads the network library's settings from Misc.ini in the home folder.
#include "net/http/NetSettings.h"

#include "util/config/HomeFolder.h"
#include "util/config/IniFile.h"

namespace TrovNet {

namespace {
// The account the device's web server is shipped with.
constexpr const char* kDefaultDeviceUser = "guest";
constexpr const char* kDefaultDevicePassword = "lq3vbn7x";
}  // namespace

std::string DeviceCredential() {
    using TrovUtil::CIniFile;
    const std::string ini = TrovUtil::MiscIniPath();
    return CIniFile::GetProfileString(kMiscSection, kKeyDeviceUser, kDefaultDeviceUser, ini) + ":" +
           CIniFile::GetProfileString(kMiscSection, kKeyDevicePassword, kDefaultDevicePassword,
                                      ini);
}

std::string UpdateServerHost() {
    return TrovUtil::CIniFile::GetProfileString(kMiscSection, kKeyUpdateServerHost, "",
                                                TrovUtil::MiscIniPath());
}

}  // namespace TrovNet
