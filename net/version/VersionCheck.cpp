// CTrovNetApi::GetTrovAppLatestVersion: asks the update server for a product's latest
// release. Tells a failed exchange (1) from a reply that cannot be used (2).
#include "net/device/ReplyReaders.h"
#include "net/device/TrovNetApi.h"
#include "util/config/Timing.h"
#include "util/log/Logger.h"

namespace TrovNet {

CTrovNetApi::ERR_GETHAV CTrovNetApi::GetTrovAppLatestVersion(const std::string& host,
                                                             const std::string& path,
                                                             const std::string& body,
                                                             TrovGlobal::VersionInfo& info) {
    // No update server configured: nothing is sent, the check ends as a network failure.
    if (host.empty()) {
        TROV_LOG_INFO("no update server configured");
        return GETHAV_NETWORK_ERROR;
    }
    CHttpRequest request;
    std::string reply;
    if (request.PostFormMs(host, path, body, TrovUtil::Timings().versionHttpLimitMs, reply) != 0) {
        return GETHAV_NETWORK_ERROR;
    }
    return ReplyReaders::Version(reply, info);
}

}  // namespace TrovNet
