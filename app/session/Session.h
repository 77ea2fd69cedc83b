// TrovApp::CSession: one running Quillora member below the windows. It owns, creates and
// tears down in a fixed order everything a running member has: the global data block, the
// core library's context (shared drive, access policy, lock table, stores, chat hooks,
// addresses), its time limits and home folder, the channel to the companion daemon, the
// WLAN handle, both peer servers, member discovery and the connection monitor. Several
// sessions may live in one process (tests run two members side by side): every thread a
// session starts, and every call made through Run, works on that session's context.
//
// Start runs the start-up sequence in all three set-ups (device on USB, device over Wi-Fi,
// the fixed set-up of "NOUSETROV") and reports progress, questions and the outcome through
// the observer and the asker; Shutdown stops everything in order within the time limits.
// Nothing here touches a window or waits on the caller's event loop.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/member/MemberSettings.h"
#include "app/member/ModeChangeSlots.h"
#include "app/send/ReceiveFolder.h"
#include "app/service/ServiceChannel.h"
#include "app/session/AskUser.h"
#include "app/session/ServiceSender.h"
#include "app/session/SessionObserver.h"
#include "app/session/SessionOptions.h"
#include "app/session/SessionWorker.h"
#include "core/server/Server.h"
#include "shared/GlobalData.h"
#include "util/context/ThreadContext.h"
#include "util/sync/StopSignal.h"

namespace TrovCore {
class CCoreContext;
}

namespace TrovNet {
class CCancelToken;
}

namespace TrovApp {

class CMemberDiscovery;
class CLanPresence;
class CConnectionMonitor;
class CFileOpeMgr;
class CBoxOperations;
class CSessionMonitorHost;
class CUsbAttachWatcher;

class CSession {
public:
    explicit CSession(SessionOptions options);
    ~CSession();  // shuts down when still running
    CSession(const CSession&) = delete;
    CSession& operator=(const CSession&) = delete;

    void AddObserver(ISessionObserver* observer) { m_events.AddObserver(observer); }
    void RemoveObserver(ISessionObserver* observer) { m_events.RemoveObserver(observer); }
    ISessionObserver& Events() { return m_events; }

    // Runs the start-up sequence on the calling thread; the outcome also goes to the
    // observers (OnStartupEnded). On failure everything started is stopped again.
    bool Start(UserMessage& failure);
    // The same on a worker thread; the observers hear the outcome.
    void StartAsync();
    // Opens the session as a client of this PC's member (the command-line client): the
    // settings, the global data block, the addresses its commands use (source and loopback
    // server) and the shared drive's folder; no daemon, server, discovery, monitor, log or
    // question. The stores open on first use through Run. Shutdown is not needed afterwards.
    void OpenAsClient();
    // The shutdown sequence; safe to call twice and from any thread but the session's own.
    void Shutdown();

    // Runs f on the calling thread with this session's context (stores, drive, addresses,
    // timings, home) in force.
    template <class F>
    auto Run(F&& f) {
        TrovUtil::CThreadContextScope scope(Context());
        return f();
    }

    bool IsRunning() const { return m_bRunning.load(); }
    // 0: the device on USB, 1: over Wi-Fi (GlobalData::nSoftwareType); fixed set-up: the key.
    uint32_t SoftwareType() const { return m_global.nSoftwareType.load(); }
    TrovGlobal::GlobalData& Global() { return m_global; }
    const MemberSettings& Settings() const { return m_settings; }
    const std::string& Home() const { return m_strHome; }  // with a trailing "/"
    std::string MemberAddress() const;                     // server 1 ("" when not listening)
    // True while another member is served by server 1 (a command of theirs runs).
    bool HasActivePeerConnection() const { return m_server1.HasActiveConnection(); }
    std::string LoopbackAddress() const { return m_settings.loopbackIp; }
    IServiceSender& Service() { return *m_sender; }
    IAskUser* Asker() { return m_options.asker; }
    const SessionOptions& Options() const { return m_options; }

    // Member discovery (a new pass, stop, wait); null before start-up created it.
    CMemberDiscovery* Discovery() { return m_discovery.get(); }
    void RefreshMembers();
    CConnectionMonitor* Monitor() { return m_monitor.get(); }
    // Starts the connection monitor (again): start-up's rule, or after joining the easy
    // network as a child.
    void StartConnectionMonitor();

    // Stops server 1 and starts it on a new address (the monitor's network refresh).
    bool RestartServer1(const std::string& ip);

    // The file-operation manager (copy, move, delete jobs); null before start-up made it.
    CFileOpeMgr* FileOperations() { return m_fileOps.get(); }
    // This PC's boxes (create, rename, open, close, reorder, delete); run its calls through
    // Run or the worker, so they work on this session's stores.
    CBoxOperations& Boxes() { return *m_boxes; }

    // Where callers that must not wait post the session's slow work (device operations,
    // store changes, command helpers); it runs in the session's context.
    CSessionWorker& Worker() { return *m_worker; }
    // GetGateway on the worker: done(ok, gateway, this PC's address) on the worker thread.
    void GetGatewayAsync(std::function<void(bool, std::string, std::string)> done);

    // This PC's slot list for the children of an easy network it is the parent of.
    CModeChangeSlots& ModeChangeSlots() { return m_slots; }

    // This PC's receive folder: what its settings dialog shows (the user's name for the
    // default), and the user's new text applied (written to the settings, published to the
    // access policy and the member information) when CheckReceiveFolderText accepts it.
    // Call through Run or the worker.
    std::string ReceiveFolderText();
    ReceiveFolderChoice ChangeReceiveFolder(const std::string& text);

    // The device's disk is being formatted: USB arrivals and removals are ignored meanwhile
    // (the format sets it for its whole run).
    void SetDiskFormatRunning(bool running) { m_bDiskFormatRunning = running; }
    bool DiskFormatRunning() const { return m_bDiskFormatRunning.load(); }
    // Set once a USB change found that the attachment no longer fits the mode this member
    // started in; the observers heard OnDeviceFatal then, and further changes are ignored.
    bool DeviceFatal() const { return m_bDeviceFatal.load(); }

    // Temporary files and folders (downloads for opening) deleted at shutdown, folders with
    // what they hold.
    void RegisterTempFile(const std::string& path);

    // The session a thread works for: the one whose context the thread runs in (a peer
    // handler, a session thread, a call through Run), else null.
    static CSession* Current();

private:
    // The context a thread working for this session carries.
    TrovUtil::ThreadContext Context();
    std::unique_ptr<TrovUtil::CThreadContextScope> EnterContext();

    // Start-up steps (SessionStartup.cpp, SessionDrive.cpp, SessionNetwork.cpp). Each
    // returns false after Fail or FailSilently.
    bool RunStartup(UserMessage& failure);
    bool Fail(UserMessage& failure, uint32_t textId, const std::string& arg = {},
              const std::string& detail = {});
    bool FailFixedText(UserMessage& failure, const std::string& text);
    void Progress(uint32_t textId);
    bool StartCompanionService(UserMessage& failure);
    bool ReadAccounts(UserMessage& failure);
    bool FindDeviceDisk(UserMessage& failure);
    void AskStartAsClient();
    bool PrepareSharedDrive(UserMessage& failure);
    bool ClearMountFolder(const std::string& folder, UserMessage& failure);
    void PrepareReceiveFolder();
    // A client session's drive: the folder the settings name (the member may be using it).
    void UseConfiguredDrive();
    std::string DefaultReceiveFolder() const;
    bool OpenLog(UserMessage& failure);
    bool OpenWlan(UserMessage& failure);
    bool FindDevice(UserMessage& failure, bool& skipDriveStores);
    void ReadDeviceNetwork();
    void SwitchFromEasyNetworkParent();
    bool OpenDriveStores(UserMessage& failure);
    void OpenUserStore();
    void AskOwnNetwork();
    bool StartServers(UserMessage& failure);
    bool ShouldStartMonitor() const;
    void DeleteTempFiles();
    void ShutdownLocked();
    // The watch of USB arrivals and removals (SessionDevice.cpp): started after a successful
    // start-up, stopped first at shutdown; a change is judged on the watcher's thread.
    void StartDeviceWatch();
    void StopDeviceWatch();
    void OnUsbChange();
    // The one check for newer releases after a successful start-up (SessionVersion.cpp): on
    // its own thread, reported through OnNewVersion; stopping cancels an exchange under way
    // at once and joins the thread.
    void StartVersionCheck();
    void StopVersionCheck();
    void RunVersionCheck();

    SessionOptions m_options;
    std::string m_strHome;        // with a trailing "/"
    std::string m_strHomeFolder;  // without it (HomeFolder() in the session's context)
    std::string m_strIni;
    TrovUtil::Timing m_timing;
    std::unique_ptr<TrovCore::CCoreContext> m_core;
    TrovGlobal::GlobalData m_global;
    MemberSettings m_settings;
    CObserverList m_events;
    CModeChangeSlots m_slots;
    TrovUtil::CStopSignal m_stop;  // stops start-up's waits and the session's workers

    CServiceChannel m_channel;
    std::unique_ptr<IServiceSender> m_sender;
    std::chrono::system_clock::time_point m_tStarted;

    mutable std::mutex m_serverLock;  // server 1 and its address
    std::string m_strServer1Ip;
    TrovCore::CServer m_server1;
    TrovCore::CServer m_server2;
    std::unique_ptr<CMemberDiscovery> m_discovery;
    std::shared_ptr<CLanPresence> m_lan;  // DNS-SD in the fixed set-up; null when off
    std::unique_ptr<CSessionMonitorHost> m_monitorHost;
    std::unique_ptr<CConnectionMonitor> m_monitor;
    std::unique_ptr<CFileOpeMgr> m_fileOps;
    std::unique_ptr<CBoxOperations> m_boxes;
    std::unique_ptr<CUsbAttachWatcher> m_usbWatcher;
    std::thread m_versionThread;
    std::shared_ptr<TrovNet::CCancelToken> m_versionCancel;
    std::atomic<bool> m_bDiskFormatRunning{false};
    std::atomic<bool> m_bDeviceFatal{false};

    std::mutex m_tempLock;
    std::vector<std::string> m_tempFiles;

    std::unique_ptr<CSessionWorker> m_worker;
    std::thread m_startThread;
    int m_nBoxListener = -1;
    bool m_bDriveStores = false;
    bool m_bLogOpen = false;
    std::atomic<bool> m_bRunning{false};
    std::mutex m_lifeLock;  // Start and Shutdown take turns
};

}  // namespace TrovApp
