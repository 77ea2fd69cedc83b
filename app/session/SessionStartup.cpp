// The start-up sequence of a session, in the order of the program's start: progress texts,
// the companion daemon and its channel, the accounts, USB or Wi-Fi mode, the shared drive and
// receive folder, the log, the device's address and mode, the stores, the peer servers, the
// connection monitor and member discovery. Every failure stops what was started and says why
// by catalogue number. The shared drive is in SessionDrive.cpp, the device's network in
// SessionNetwork.cpp.
#include <sys/stat.h>
#include <unistd.h>

#include "app/discovery/LanPresence.h"
#include "app/discovery/MemberDiscovery.h"
#include "app/fileops/FileOpeMgr.h"
#include "app/fileops/PartFiles.h"
#include "app/fileops/ResumeRecords.h"
#include "app/member/ChatReceiver.h"
#include "app/member/FirstStart.h"
#include "app/member/ModeChangeSlots.h"
#include "app/member/SignalLevel.h"
#include "app/monitor/ConnectionMonitor.h"
#include "app/session/Session.h"
#include "app/session/SessionMonitorHost.h"
#include "app/session/SessionTexts.h"
#include "app/wifi/NetworkInputRules.h"
#include "core/access/PeerAddresses.h"
#include "core/context/CoreContext.h"
#include "core/protocol/SharedRecords.h"
#include "core/store/BoxManager.h"
#include "core/store/ChatMsgManager.h"
#include "core/store/MemberManager.h"
#include "core/store/UserManager.h"
#include "core/store/WLanConnInfoManager.h"
#include "shared/Constants.h"
#include "shared/SSIDInfo.h"
#include "util/config/IniFile.h"
#include "util/fs/AtomicFile.h"
#include "util/log/Logger.h"
#include "util/misc/Misc.h"
#include "util/platform/AccountName.h"
#include "util/text/TextCatalogue.h"

namespace TrovApp {

namespace {

// The first-run account question's text (the account dialog's prompt).
constexpr uint32_t kTextAccountPrompt = 10975;

// File times come from a coarse kernel clock that may lag the system clock by a tick.
constexpr std::chrono::milliseconds kFileClockSlack{50};

// The log is one per process: the first session opens it with its level; the program closes
// it at exit.
std::mutex g_logLock;
bool g_logOpen = false;

std::string TrimSpace(std::string s) {
    const char* space = " \t\r\n";
    s.erase(0, s.find_first_not_of(space));
    const size_t end = s.find_last_not_of(space);
    s.erase(end == std::string::npos ? 0 : end + 1);
    return s;
}

}  // namespace

void CSession::Progress(uint32_t progressText) {
    TROV_LOG_INFO("start-up: %s", TrovUtil::LoadText(progressText).c_str());
    m_events.OnStartupProgress(progressText);
}

bool CSession::Fail(UserMessage& failure, uint32_t textId, const std::string& arg,
                    const std::string& detail) {
    failure = MakeUserMessage(kTextCaptionError, textId, arg, detail);
    TROV_LOG_ERROR("start-up failed: %s", failure.text.c_str());
    ShutdownLocked();  // undoes every step taken
    return false;
}

bool CSession::FailFixedText(UserMessage& failure, const std::string& text) {
    const bool r = Fail(failure, kTextCaptionError);
    failure.textId = 0;
    failure.text = text;
    return r;
}

bool CSession::RunStartup(UserMessage& failure) {
    failure = UserMessage{};
    m_bRunning = true;  // from here on Shutdown undoes what was done
    Progress(kTextProgressStart);

    // The libraries read the global data block from the first moment on.
    m_global.pfnGetSignalLevel = &GetSignalLevel;
    m_global.pfnGetModeChangeTime = &GetModeChangeTime;

    // Temporary files of saves that a killed run left behind.
    m_tStarted = std::chrono::system_clock::now() - kFileClockSlack;
    TrovUtil::Fs::RemoveStaleTempFiles(m_strHome, m_tStarted);
    m_settings = LoadMemberSettings(m_strIni, m_options.overrides);
    m_global.bNoUseTrov = m_settings.noUseTrov;

    // The fixed set-up has no device: no disk to mount, no routes, nothing for the daemon.
    const bool fixed = m_settings.noUseTrov != 0;
    if (!fixed) {
        if (!StartCompanionService(failure))
            return false;
        m_sender = std::make_unique<CChannelSender>(
            m_channel, [this](const UserMessage& m) { m_events.OnMessage(m); });
    } else {
        m_sender = std::make_unique<CRecordingSender>();
    }
    if (!ReadAccounts(failure))
        return false;

    // No GrantEveryone for the home folder: it stays this user's own (secrets stay 0600).
    Progress(kTextProgressAccounts);

    if (fixed) {
        if (m_settings.softwareType < 0 || m_settings.softwareType > 2)
            return Fail(failure, kTextBadSoftwareType, {},
                        "SOFTWARE_TYPE=" + std::to_string(m_settings.softwareType));
        m_global.nSoftwareType = static_cast<uint32_t>(m_settings.softwareType);
    } else if (!FindDeviceDisk(failure)) {
        return false;
    }
    const bool usb = m_global.nSoftwareType == 0;
    if (!usb)
        AskStartAsClient();

    Progress(kTextProgressDrive);
    if (usb && !PrepareSharedDrive(failure))
        return false;
    Progress(kTextProgressReceiveFolder);
    PrepareReceiveFolder();
    m_global.nChannel = static_cast<uint32_t>(m_settings.channel);
    TrovCore::CWLanConnInfoManager::Instance().Initialize(m_strHome + "WLanConnInfo.xml");
    if (!OpenLog(failure))
        return false;
    if (!usb && !fixed && !OpenWlan(failure))
        return false;

    bool skipDriveStores = false;
    if (!FindDevice(failure, skipDriveStores))
        return false;
    if (usb && !skipDriveStores && !OpenDriveStores(failure))
        return false;

    TrovCore::CChatMsgManager::Instance().Initialize(m_strHome + "ChatMessages");
    RemoveStaleChatTempFiles();
    // A received message is stored before the server accepts it, then shown to whoever
    // watches the session.
    TrovCore::SetChatMessageStore(
        [](const TrovCore::StRecvChatMsg& msg) { return StoreReceivedChat(msg) == 1; });
    TrovCore::SetChatMessageSink([this](std::unique_ptr<TrovCore::StRecvChatMsg> msg) {
        m_events.OnChatMessage(std::shared_ptr<const TrovCore::StRecvChatMsg>(std::move(msg)));
    });
    TrovCore::CMemberManager::Instance().Initialize(std::string());
    OpenUserStore();
    if (usb && !fixed)
        AskOwnNetwork();

    if (!StartServers(failure))
        return false;

    // The file-operation manager: its jobs run in this session's context; a box a delete job
    // removes leaves the box store on the session's worker, where box changes are made.
    FileOpeEnv jobs;
    jobs.events = &m_events;
    jobs.asker = m_options.asker;
    jobs.port = m_settings.port;
    jobs.loopbackIp = m_settings.loopbackIp;
    jobs.driveRoot = [] { return TrovCore::TROV_DRIVE.Get(); };
    jobs.removeBox = [this](const std::string& name) {
        m_worker->Post("remove box " + name,
                       [name] { TrovCore::CBoxManager::Instance().DeleteBox(name); });
    };
    // Stale part files of killed copies go when the manager is made (app/fileops/PartFiles.h).
    jobs.partJournal = PartJournalIn(m_strHome);
    jobs.partSweepFolders = {TrovCore::TROV_DRIVE.Get(), m_global.strRecvPath.Value()};
    jobs.startedAt = m_tStarted;
    jobs.resumeRecords = ResumeRecordsIn(m_strHome);
    m_fileOps = std::make_unique<CFileOpeMgr>(jobs);

    m_monitorHost = std::make_unique<CSessionMonitorHost>(*this);
    m_monitor = std::make_unique<CConnectionMonitor>(*m_monitorHost);
    if (ShouldStartMonitor())
        m_monitor->Start();

    DiscoverySetup discovery;
    discovery.global = &m_global;
    discovery.memberFile = m_strHome + "Member.xml";
    discovery.port = m_settings.port;
    discovery.sender = m_sender.get();
    discovery.observer = &m_events;
    // The fixed set-up also finds the members of the local network (DNS-SD) unless switched off.
    if (fixed && CLanPresence::Enabled(m_strHome + "Misc.ini")) {
        m_lan = std::make_shared<CLanPresence>();
        discovery.lanCandidates = [lan = m_lan] { return lan->Candidates(); };
    }
    m_discovery = std::make_unique<CMemberDiscovery>(discovery);
    if (m_lan) {
        const auto user = TrovCore::CUserManager::Instance().UserSnapshot();
        m_lan->Start(m_global.strLocalIP.Value(), true, user ? user->GetID() : std::string(),
                     user ? user->GetName() : std::string(), m_settings.port, m_discovery.get());
    }
    m_discovery->Start(static_cast<uint32_t>(m_timing.discoveryStopLimitMs));
    TROV_LOG_INFO("session started: %s mode, %s:%u and %s:%u",
                  fixed ? "fixed" : (usb ? "USB" : "Wi-Fi"),
                  m_strServer1Ip.empty() ? "-" : m_strServer1Ip.c_str(), m_settings.port,
                  m_settings.loopbackIp.c_str(), m_settings.port);
    return true;
}

bool CSession::StartCompanionService(UserMessage& failure) {
    if (!IsServiceRunning(m_options.service)) {
        const ServiceStartResult started = StartService(m_options.service);
        if (started.status == ServiceStartStatus::NotPermitted)
            return Fail(failure, kTextServiceNotPermitted, kServiceDisplayName, started.error);
        if (!started.ok())
            return Fail(failure, kTextServiceFailed, kServiceDisplayName, started.error);
    }
    const std::string error = m_channel.Open();
    if (!error.empty())
        return FailFixedText(failure, kTextChannelFailed);
    return true;
}

bool CSession::ReadAccounts(UserMessage& failure) {
    // A user id without an entry in the user database (containers) goes by its number.
    TrovUtil::CMisc::ProcessAccount account;
    if (!TrovUtil::CMisc::GetProcessAccount(account))
        return Fail(failure, kTextFatal, {}, "the user's account cannot be read");
    TROV_LOG_INFO("account %s (%u)", TrovUtil::CurrentAccountLoginName().c_str(), account.uid);
    auto& sids = TrovCore::g_WinUserOrGroupSIDVector;
    sids.clear();
    sids.push_back({TrovCore::StWinUserOrGroupSID::Kind::User, account.uid});
    sids.push_back({TrovCore::StWinUserOrGroupSID::Kind::Group, account.gid});
    for (uint32_t gid : account.groups)
        if (gid != account.gid)
            sids.push_back({TrovCore::StWinUserOrGroupSID::Kind::Group, gid});
    return true;
}

void CSession::AskStartAsClient() {
    if (TrovUtil::CIniFile::GetProfileInt(kMiscSection, "CONFIRM_STARTASCLIENT", 0, m_strIni) == 0)
        return;
    Question q;
    q.id = QuestionId::StartAsClient;
    q.captionId = kTextCaptionInfo;
    q.textId = 0;  // the dialog is the question
    q.answers = {Answer::Ok};
    q.safeDefault = Answer::Ok;
    q.values[kValueDontAskAgain] = "0";
    const Reply r = AskAndWait(m_options.asker, q, m_stop);
    if (r.answer != Answer::Ok)
        return;
    // The dialog records 1 (ask again) when "do not show again" is not ticked, else 0.
    auto it = r.values.find(kValueDontAskAgain);
    const bool dontAsk = it != r.values.end() && it->second == "1";
    TrovUtil::CIniFile::WriteProfileString(kMiscSection, "CONFIRM_STARTASCLIENT",
                                           dontAsk ? "0" : "1", m_strIni);
}

bool CSession::OpenLog(UserMessage& failure) {
    std::lock_guard<std::mutex> guard(g_logLock);
    if (g_logOpen)
        return true;
    TrovUtil::Logger::logLev = m_settings.logLevel;
    if (m_settings.logLevel < 0)
        return true;
    const std::string folder = m_strHome + "log/";
    TrovUtil::Logger::LogDirCreate(folder);
    const std::string file = folder + TrovUtil::Logger::GetTrovCurrentDate() + ".log";
    if (TrovUtil::Logger::LogFileOpen(file) < 0)
        return Fail(failure, kTextFatal, {}, "log file " + file + " cannot be opened");
    TrovUtil::Logger::initLogLock();
    g_logOpen = true;
    return true;
}

void CSession::OpenUserStore() {
    const std::string path = m_strHome + "User.xml";
    const bool existed = ::access(path.c_str(), F_OK) == 0;
    auto& users = TrovCore::CUserManager::Instance();
    users.Initialize(path);
    const std::string given = FitUserName(m_options.userName);
    if (existed) {
        if (!given.empty() && given != users.GetUser().GetName())
            users.ChangeUserName(given);
        return;
    }
    // A first start: the account settings, pre-filled with the account's own name. The
    // store's placeholder name never reaches another member: whatever the answer, the name
    // is set before the servers start.
    std::string name = given;
    if (name.empty())
        name = FitUserName(m_options.firstRunName.empty() ? TrovUtil::CurrentAccountDisplayName()
                                                          : m_options.firstRunName);
    if (name.empty())
        name = FitUserName(TrovUtil::CurrentAccountLoginName());
    const int storedColor = users.GetUser().GetColorIndex();
    Question q;
    q.id = QuestionId::FirstRunAccount;
    q.captionId = kTextAccountCaption;
    q.textId = kTextAccountPrompt;  // "Enter the name other members see:"
    q.answers = {Answer::Ok, Answer::Cancel};
    q.safeDefault = Answer::Cancel;
    q.values[kValueUserName] = name;
    q.values[kValueColor] = std::to_string(storedColor);
    const Reply r = AskAndWait(m_options.asker, q, m_stop);
    int color = storedColor;
    if (r.answer == Answer::Ok) {
        // Only an answer that keeps the account rules replaces the pre-filled values.
        if (auto it = r.values.find(kValueUserName);
            it != r.values.end() && IsAcceptableUserName(it->second))
            name = FitUserName(it->second);
        if (auto it = r.values.find(kValueColor); it != r.values.end()) {
            const std::string& text = it->second;
            if (text.size() == 1 && text[0] >= '0' && text[0] <= '7')
                color = text[0] - '0';
        }
    }
    if (users.ChangeUserName(name) != 1)
        TROV_LOG_ERROR("the user's name could not be saved in %s", path.c_str());
    if (color != storedColor)
        users.ChangeColorIndex(color);
    TROV_LOG_INFO("first start: the user is called \"%s\"", name.c_str());
}

void CSession::AskOwnNetwork() {
    // Only values that satisfy the rules count as set (and are offered again).
    const OwnNetwork own = ReadOwnNetwork(m_strIni);
    if (!own.name.empty() && !own.passPhrase.empty())
        return;
    Question q;
    q.id = QuestionId::OwnNetwork;
    q.captionId = kTextNetworkCaption;
    q.textId = 0;  // the dialog is the question
    q.answers = {Answer::Ok, Answer::Cancel};
    q.safeDefault = Answer::Cancel;
    q.values[kValueSsid] = own.name;
    q.values[kValuePassword] = own.passPhrase;
    const Reply r = AskAndWait(m_options.asker, q, m_stop);
    if (r.answer != Answer::Ok)
        return;
    auto value = [&](const char* key) {
        auto it = r.values.find(key);
        return it == r.values.end() ? std::string() : TrimSpace(it->second);
    };
    const OwnNetwork answer{value(kValueSsid), value(kValuePassword)};
    if (CheckOwnNetworkName(answer.name) != 0 || CheckPassPhrase(answer.passPhrase) != 0) {
        TROV_LOG_ERROR("the own network's name or pass phrase breaks the rules: not kept");
        return;
    }
    // The pass phrase is a secret: the settings file becomes private to the user.
    WriteOwnNetwork(answer, m_strIni);
}

bool CSession::StartServers(UserMessage& failure) {
    const std::string port = ":" + std::to_string(m_settings.port);
    std::string refused;  // the address a server could not listen on
    {
        std::lock_guard<std::mutex> guard(m_serverLock);
        TrovCore::SetLoopbackServerAddress(m_settings.loopbackIp);
        TrovCore::SetCommandSourceAddress(m_strServer1Ip);
        if (!m_strServer1Ip.empty() && !m_server1.Initialize(m_strServer1Ip, m_settings.port))
            refused = m_strServer1Ip + port;
        else if (!m_server2.Initialize(m_settings.loopbackIp, m_settings.port))
            refused = m_settings.loopbackIp + port;
    }
    // Failing undoes start-up, which finishes the servers under the same lock.
    if (!refused.empty())
        return Fail(failure, kTextServerFailed, {}, refused);
    return true;
}

bool CSession::ShouldStartMonitor() const {
    // The original design's extra condition on the thread's last platform error is dropped:
    // nothing on this platform sets such a value between these steps.
    if (m_global.nSoftwareType != 0 || m_global.nTrovMode != 1 || m_global.bNoUseTrov)
        return false;
    auto ssids = m_global.vecTrovAPSSIDs.Get();
    return ssids && !ssids->empty() && ssids->front().strSSID == TrovGlobal::EASY_NETWORK_SSID_L;
}

}  // namespace TrovApp
