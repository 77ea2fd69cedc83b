// The session's life: its context, observers, servers, temporary files and the shutdown
// sequence. The start-up sequence is in SessionStartup.cpp and the files it names.
#include "app/session/Session.h"

#include <unistd.h>

#include <filesystem>

#include "app/boxes/BoxOperations.h"
#include "app/discovery/LanPresence.h"
#include "app/discovery/MemberDiscovery.h"
#include "app/fileops/FileOpeMgr.h"
#include "app/member/ModeChangeSlots.h"
#include "app/member/SignalLevel.h"
#include "app/monitor/ConnectionMonitor.h"
#include "app/monitor/UsbAttachWatcher.h"
#include "app/session/SessionMonitorHost.h"
#include "core/access/PeerAddresses.h"
#include "core/context/CoreContext.h"
#include "core/store/BoxManager.h"
#include "core/store/BoxOrderManager.h"
#include "core/store/MemberManager.h"
#include "core/store/UserManager.h"
#include "net/device/TrovNetApi.h"
#include "net/wlan/WlanApi.h"
#include "util/context/ThreadContext.h"
#include "util/fs/FileAttributes.h"
#include "util/log/Logger.h"
#include "util/misc/Misc.h"

namespace TrovApp {

// m_timing is initialised from m_options, so it depends on m_options being declared before it. The
// home gets a trailing slash: "/data/trov" gives m_strHome "/data/trov/", m_strHomeFolder
// "/data/trov" and m_strIni "/data/trov/Misc.ini". An empty home gives "/" and an empty folder.
CSession::CSession(SessionOptions options)
    : m_options(std::move(options)),
      m_timing(m_options.timing),
      m_core(std::make_unique<TrovCore::CCoreContext>()) {
    m_strHome = m_options.home;
    if (m_strHome.empty() || m_strHome.back() != '/')
        m_strHome += '/';
    m_strHomeFolder = m_strHome.substr(0, m_strHome.size() - 1);
    m_strIni = m_strHome + "Misc.ini";
    // Current() recovers the session from a thread's core context through this owner.
    m_core->SetOwner(this);
    m_core->SetGlobalData(&m_global);
    // Refusals the sender reports go to the observer as messages. The channel is not opened here.
    m_sender = std::make_unique<CChannelSender>(
        m_channel, [this](const UserMessage& m) { m_events.OnMessage(m); });
    // The worker gets its context only after m_core has its owner and global data, because
    // Context() binds m_core.
    m_worker = std::make_unique<CSessionWorker>(Context());
    m_boxes = std::make_unique<CBoxOperations>(m_events);
}

// Shutdown stops the signal before it takes the life lock, so a Start still running on
// m_startThread ends its waits. The join that follows then returns.
CSession::~CSession() {
    Shutdown();
    if (m_startThread.joinable())
        m_startThread.join();
}

// The context points at the session's own members, so it is valid only while the session lives.
TrovUtil::ThreadContext CSession::Context() {
    TrovUtil::ThreadContext context;
    context.timing = &m_timing;
    context.home = &m_strHomeFolder;
    m_core->Bind(context);
    return context;
}

std::unique_ptr<TrovUtil::CThreadContextScope> CSession::EnterContext() {
    return std::make_unique<TrovUtil::CThreadContextScope>(Context());
}

// The cast assumes the owner is always a CSession, which the constructor sets.
CSession* CSession::Current() {
    return static_cast<CSession*>(TrovCore::CCoreContext::Current().Owner());
}

// The life lock is held through the whole start-up, so Shutdown's locked part waits for it.
// Resetting the stop lets a session that was shut down start again. The observer gets an empty
// message on success, and the version check starts only after the observer has been told.
bool CSession::Start(UserMessage& failure) {
    std::lock_guard<std::mutex> life(m_lifeLock);
    if (m_bRunning) {
        failure = UserMessage{};
        failure.text = "the session is already running";
        return false;
    }
    m_stop.Reset();
    auto scope = EnterContext();
    const bool ok = RunStartup(failure);
    if (ok)
        StartDeviceWatch();
    m_events.OnStartupEnded(ok, ok ? UserMessage{} : failure);
    if (ok)
        StartVersionCheck();
    return ok;
}

void CSession::OpenAsClient() {
    auto scope = EnterContext();
    m_settings = LoadMemberSettings(m_strIni, m_options.overrides);
    m_global.bNoUseTrov = m_settings.noUseTrov;
    // A negative software type is clamped to 0: -1 becomes 0.
    m_global.nSoftwareType =
        static_cast<uint32_t>(m_settings.softwareType < 0 ? 0 : m_settings.softwareType);
    m_global.strLocalIP.Set(m_settings.localIp);
    TrovCore::SetCommandSourceAddress(m_settings.localIp);
    TrovCore::SetLoopbackServerAddress(m_settings.loopbackIp);
    UseConfiguredDrive();
}

// A previous start thread is joined before a new one starts. The failure text is dropped here
// because Start already gives it to the observer.
void CSession::StartAsync() {
    if (m_startThread.joinable())
        m_startThread.join();
    m_startThread = std::thread([this] {
        UserMessage failure;
        Start(failure);
    });
}

// result and ok are shared by the work and its completion. A cancelled post gives done false,
// whatever GetGateway returned.
void CSession::GetGatewayAsync(std::function<void(bool, std::string, std::string)> done) {
    auto result = std::make_shared<std::pair<std::string, std::string>>();
    auto ok = std::make_shared<bool>(false);
    m_worker->Post(
        "GetGateway",
        [result, ok] { *ok = TrovNet::CTrovNetApi::GetGateway(result->first, result->second); },
        [result, ok, done](bool cancelled) {
            if (done)
                done(!cancelled && *ok, result->first, result->second);
        });
}

// The address is read under m_serverLock because RestartServer1 and the shutdown change it. It is
// empty while no server runs.
std::string CSession::MemberAddress() const {
    std::lock_guard<std::mutex> guard(m_serverLock);
    return m_strServer1Ip;
}

void CSession::RefreshMembers() {
    if (m_bRunning && m_discovery) {
        auto scope = EnterContext();
        m_discovery->Start(static_cast<uint32_t>(m_timing.discoveryRestartStopLimitMs));
    }
}

void CSession::StartConnectionMonitor() {
    if (!m_bRunning || !m_monitor)
        return;
    auto scope = EnterContext();
    m_monitor->Start();
}

// The server lock is held across stop and start, so MemberAddress never sees a half-moved server.
// The old server is finished before the new one binds the same port. On failure the address is
// cleared.
bool CSession::RestartServer1(const std::string& ip) {
    auto scope = EnterContext();
    std::lock_guard<std::mutex> guard(m_serverLock);
    m_server1.Finish(static_cast<uint32_t>(m_timing.serverStopLimitMs));
    m_strServer1Ip = ip;
    TrovCore::SetCommandSourceAddress(ip);
    if (!m_server1.Initialize(ip, m_settings.port)) {
        TROV_LOG_ERROR("server on %s:%u did not start", ip.c_str(), m_settings.port);
        m_strServer1Ip.clear();
        return false;
    }
    TROV_LOG_INFO("server moved to %s:%u", ip.c_str(), m_settings.port);
    return true;
}

void CSession::RegisterTempFile(const std::string& path) {
    std::lock_guard<std::mutex> guard(m_tempLock);
    m_tempFiles.push_back(path);
}

// Deletes the registered temporary files, read-only ones too. A file that cannot be deleted
// leaves the list and the walk begins again, so one stubborn file does not keep the others.
void CSession::DeleteTempFiles() {
    // The lock is held for the whole walk, so RegisterTempFile waits until it ends.
    std::lock_guard<std::mutex> guard(m_tempLock);
    bool again = true;
    while (again) {
        again = false;
        for (auto it = m_tempFiles.begin(); it != m_tempFiles.end(); ++it) {
            // A registered folder (the windows' downloads) goes with what it holds.
            std::error_code ec;
            // symlink_status does not follow links. A link to a folder is therefore unlinked as a
            // file, and the target's contents stay.
            if (std::filesystem::is_directory(std::filesystem::symlink_status(*it, ec))) {
                std::filesystem::remove_all(*it, ec);
                if (ec)
                    TROV_LOG_ERROR("temporary folder \"%s\" not deleted", it->c_str());
                continue;
            }
            TrovUtil::Fs::SetReadOnly(*it, false);
            // A file already gone (ENOENT) counts as deleted. Erasing invalidates the iterator,
            // hence the break and the new walk. With [a, b, c] and b stuck: a is deleted, b
            // leaves, then a gives ENOENT and c is deleted.
            if (::unlink(it->c_str()) != 0 && errno != ENOENT) {
                TROV_LOG_ERROR("temporary file \"%s\" not deleted", it->c_str());
                m_tempFiles.erase(it);
                again = true;
                break;
            }
        }
    }
    m_tempFiles.clear();
}

// Stopping before taking m_lifeLock wakes a start-up that holds that lock. Otherwise Shutdown
// would wait for the whole start-up.
void CSession::Shutdown() {
    m_stop.Stop();  // start-up's waits and the workers' sleeps end now
    std::lock_guard<std::mutex> life(m_lifeLock);
    ShutdownLocked();
}

void CSession::ShutdownLocked() {
    m_stop.Stop();
    // The device watch and version check stop before the running test, so those of a failed start
    // end too.
    StopDeviceWatch();  // no device check runs while the rest goes
    StopVersionCheck();
    // exchange makes a second shutdown, such as the destructor's after an explicit one, return
    // here.
    if (!m_bRunning.exchange(false))
        return;
    auto scope = EnterContext();
    const auto serverLimit = static_cast<uint32_t>(m_timing.serverStopLimitMs);

    // File jobs first: they use the stores and the servers.
    if (m_fileOps)
        m_fileOps->CancelAll();
    // The stores (nothing saves after this), as the start-up opened them.
    if (m_bDriveStores) {
        TrovCore::CBoxOrderManager::Instance().Finish();
        TrovCore::CBoxManager::Instance().Finish();
        m_bDriveStores = false;
    }
    if (m_nBoxListener >= 0) {
        TrovCore::CBoxManager::Instance().RemoveOpenBoxNamesListener(m_nBoxListener);
        m_nBoxListener = -1;
    }
    TrovCore::CUserManager::Instance().Finish();
    TrovCore::CMemberManager::Instance().Finish();

    // Monitor, LAN presence and discovery stop before the servers finish, so they are not left
    // working without them.
    if (m_monitor)
        m_monitor->Stop();
    if (m_lan)
        m_lan->Stop();  // says goodbye on the local network; no more candidates come
    if (m_discovery)
        m_discovery->Stop(static_cast<uint32_t>(m_timing.discoveryStopLimitMs));
    {
        std::lock_guard<std::mutex> guard(m_serverLock);
        m_server1.Finish(serverLimit);
        m_server2.Finish(serverLimit);
        m_strServer1Ip.clear();
    }
    // These objects are destroyed only after all of them have stopped.
    m_fileOps.reset();
    m_monitor.reset();
    m_monitorHost.reset();
    m_discovery.reset();
    m_lan.reset();
    if (m_global.hWLan) {
        TrovNet::CTrovWlanApi::CloseWLanHandle(m_global.hWLan);
        m_global.hWLan = nullptr;
        // The signal source is cleared along with the handle it read from.
        SetWifiSignalSource(nullptr);
    }
    // Work posted to the worker ends here; a new start gets a fresh worker.
    m_worker->Stop();
    // A fresh worker is built so a later Start has one to post to.
    m_worker = std::make_unique<CSessionWorker>(Context());
    DeleteTempFiles();
    TrovCore::SetChatMessageSink(nullptr);
    TrovCore::SetChatMessageStore(nullptr);
    m_channel.Close();
    TROV_LOG_INFO("session stopped");
}

}  // namespace TrovApp
