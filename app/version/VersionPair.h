// TrovApp::VersionPair: the latest releases the update server reported, the application's
// first and the device software's second. A record stays empty unless its check got an answer
// it could compare (newer or current).
#pragma once

#include "shared/VersionInfo.h"

namespace TrovApp {

struct VersionPair {
    TrovGlobal::VersionInfo app;
    TrovGlobal::VersionInfo device;
};

}  // namespace TrovApp
