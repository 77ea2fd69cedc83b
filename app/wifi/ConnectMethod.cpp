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

// Example: a first SSID "L_Home" with software type 0 and mode 0 gives method 2, name "Home" and
// text 0. An empty list, or a first SSID without the prefix, keeps the defaults: method 4 with its
// fixed text.
ConnectMethodInfo GetConnectMethod(const TrovGlobal::GlobalData& global) {
    ConnectMethodInfo info;
    const auto ssids = global.vecTrovAPSSIDs.Value();
    if (ssids.empty() || ssids.front().strSSID.rfind(kPcSidePrefix, 0) != 0)
        return info;
    // 2 is the length of the prefix.
    const std::string name = ssids.front().strSSID.substr(2);
    if (name == TrovGlobal::EASY_NETWORK_SSID_PART) {
        info.method = kMethodEasyNetwork;
        info.textId = kTextMethodEasyNetwork;
        return info;
    }
    const uint32_t mode = global.nTrovMode.load();
    // Software type 1 always counts as joining, whatever the device's mode.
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
    // A text number of 0 selects the network's name instead of a catalogue text.
    return info.textId != 0 ? TrovUtil::LoadText(info.textId) : info.name;
}

std::string ConnectMethodText(const TrovGlobal::GlobalData& global) {
    return ConnectMethodText(GetConnectMethod(global));
}

// Methods 0 and 4 and unknown values have no start notice.
uint32_t ConnectChangeStartText(int targetMethod) {
    switch (targetMethod) {
        case kMethodEasyNetwork:
            return 10514;  // connecting to the easy network
        case kMethodOwnNetwork:
            return 10512;  // setting up the own network
        case kMethodJoinNetwork:
            return 10513;  // joining the network
        default:
            return 0;
    }
}

// Methods 2, 3 and 4 have fixed end notices; only the easy network looks at wifiMode and
// deviceMode.
uint32_t ConnectChangeEndText(int method, bool wifiMode, uint32_t deviceMode) {
    switch (method) {
        case kMethodEasyNetwork:
            // Joined as a client, or this device now runs the easy network.
            return wifiMode || deviceMode != 0 ? 10518 : 10517;
        case kMethodOwnNetwork:
            return 10515;
        case kMethodJoinNetwork:
            return 10516;
        case kMethodNone:
            return 10511;
        default:
            return 0;
    }
}

}  // namespace TrovApp
