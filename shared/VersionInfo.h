// TrovGlobal::VersionInfo: the latest release of a product as the update server reports it.
// The library only carries these texts; the caller compares the version name.
#pragma once

#include <string>

namespace TrovGlobal {

struct VersionInfo {
    std::string strVersionCode;  // "versioncode"
    std::string strVersionName;  // "versionname": the text the caller compares
    std::string strUrl;          // "url": where the release can be had
    std::string strUpdateTime;   // "updatetime"
};

}  // namespace TrovGlobal
