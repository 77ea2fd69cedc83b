// The session's check for newer releases, once after a successful start-up: on a thread of
// its own in the session's context (so it reads this session's update-server setting and
// time limits), never holding up start-up or shutdown. A newer release of the application,
// or of the device software when the device is on USB, reaches the observers once
// (OnNewVersion); otherwise nothing is reported. Shutdown cancels an exchange under way at
// once and joins the thread.
#include "app/session/Session.h"
#include "app/version/AppVersionCheck.h"
#include "net/http/CancelToken.h"
#include "net/http/NetSettings.h"
#include "util/log/Logger.h"

namespace TrovApp {

void CSession::StartVersionCheck() {
    StopVersionCheck();  // a restarted session checks again, with a fresh token
    m_versionCancel = std::make_shared<TrovNet::CCancelToken>();
    m_versionThread = std::thread([this] { RunVersionCheck(); });
}

void CSession::StopVersionCheck() {
    if (m_versionCancel)
        m_versionCancel->Cancel();
    if (m_versionThread.joinable())
        m_versionThread.join();
    m_versionCancel.reset();
}

void CSession::RunVersionCheck() {
    TrovUtil::CThreadContextScope scope(Context());
    TrovNet::CCancelScope cancel(*m_versionCancel);
    const std::string host = TrovNet::UpdateServerHost();
    if (host.empty()) {
        TROV_LOG_INFO("version check skipped: no update server configured");
        return;
    }
    VersionPair pair;
    VersionCheckResult app = VERSION_NETWORK_ERROR;
    VersionCheckResult device = VERSION_NETWORK_ERROR;
    CheckVersions(host, m_global.nSoftwareType.load(), m_global.strGateway.Value(), pair,
                  NetworkVersionFetchers(), &app, &device);
    if (m_versionCancel->IsCancelled() || m_stop.IsStopped())
        return;
    if (app == VERSION_NEWER || device == VERSION_NEWER) {
        TROV_LOG_INFO("a newer release is available (application %s, device software %s)",
                      pair.app.strVersionName.c_str(), pair.device.strVersionName.c_str());
        m_events.OnNewVersion(pair);
    }
}

}  // namespace TrovApp
