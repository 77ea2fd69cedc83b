// The current connection method and its display text.
#include "app/wifi/ConnectMethod.h"

#include "shared/Constants.h"
#include "shared/GlobalData.h"
#include "shared/SSIDInfo.h"
#include "util/text/TextCatalogue.h"

namespace TrovApp {

namespace {
constexpr const char* kPcSidePrefix = "L_";
}  // namespace

ConnectMethodInfo GetConnectMethod(const TrovGlobal::GlobalData& global) {
    ConnectMethodInfo info;
    const auto ssids = global.vecTrovAPSSIDs.Value();
    if (ssids.empty() || ssids.front().strSSID.rfind(kPcSidePrefix, 0) != 0)
        return info;
    const std::string name = ssids.front().strSSID.substr(2);
    if (name == TrovGlobal::EASY_NETWORK_SSID_PART) {
        info.method = kMethodEasyNetwork;
        info.textId = kTextMethodEasyNetwork;
        return info;
    }
    const uint32_t mode = global.nTrovMode.load();
    if (global.nSoftwareType.load() == 1 || mode == 1) {
        info.method = kMethodJoinNetwork;
    } else if (mode == 0) {
        info.method = kMethodOwnNetwork;
    } else {
        info.method = kMethodOtherMode;
        info.textId = kTextMethodOtherMode;
        return info;
    }
    info.name = name;
    info.textId = 0;
    return info;
}

std::string ConnectMethodText(const ConnectMethodInfo& info) {
    return info.textId != 0 ? TrovUtil::LoadText(info.textId) : info.name;
}

std::string ConnectMethodText(const TrovGlobal::GlobalData& global) {
    return ConnectMethodText(GetConnectMethod(global));
}

}  // namespace TrovApp
