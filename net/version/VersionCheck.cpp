// CTrovNetApi::GetTrovAppLatestVersion: asks the update server for a product's latest
// release. Tells a failed exchange (1) from a reply that cannot be used (2).
#include "net/device/DeviceReply.h"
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
    pugi::xml_document doc;
    if (!DeviceReply::Parse(reply, doc)) {
        TROV_LOG_ERROR("version reply is not XML");
        return GETHAV_BAD_REPLY;
    }
    const pugi::xml_node response = doc.child("response");
    if (DeviceReply::Text(response, "result") != "100") {
        TROV_LOG_ERROR("version reply refused: result \"%s\"",
                       DeviceReply::Text(response, "result").c_str());
        return GETHAV_BAD_REPLY;
    }
    try {
        info.strVersionCode = DeviceReply::Text(response, "versioncode");
        info.strVersionName = DeviceReply::Text(response, "versionname");
        info.strUrl = DeviceReply::Text(response, "url");
        info.strUpdateTime = DeviceReply::Text(response, "updatetime");
    } catch (...) {
        return GETHAV_BAD_REPLY;
    }
    return GETHAV_OK;
}

}  // namespace TrovNet
