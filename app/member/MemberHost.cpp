// The start-up and shutdown sequences of a member without windows.
#include "app/member/MemberHost.h"

#include <sys/stat.h>

#include <chrono>
#include <vector>

#include "app/member/ChatReceiver.h"
#include "app/member/MemberDiscovery.h"
#include "app/member/ModeChangeSlots.h"
#include "app/member/SignalLevel.h"
#include "core/access/AccessPolicy.h"
#include "core/access/PeerAddresses.h"
#include "core/protocol/SharedRecords.h"
#include "core/store/BoxManager.h"
#include "core/store/BoxOrderManager.h"
#include "core/store/ChatMsgManager.h"
#include "core/store/MemberManager.h"
#include "core/store/UserManager.h"
#include "core/store/WLanConnInfoManager.h"
#include "net/device/TrovNetApi.h"
#include "net/discovery/NetGlobal.h"
#include "shared/Constants.h"
#include "util/config/HomeFolder.h"
#include "util/config/IniFile.h"
#include "util/config/Timing.h"
#include "util/fs/AtomicFile.h"
#include "util/fs/FileAttributes.h"
#include "util/fs/WinError.h"
#include "util/log/Logger.h"
#include "util/misc/Misc.h"
#include "util/text/TextCatalogue.h"

namespace TrovApp {

namespace {

// Message texts of the start-up failures.
constexpr uint32_t kTextFatal = 10030;
// Catalogue text ids, turned into messages by LoadText, for start-up errors and the default box's
// name.
constexpr uint32_t kTextNoDrive = 10033;
constexpr uint32_t kTextBadSoftwareType = 10034;
constexpr uint32_t kTextServerFailed = 10037;
constexpr uint32_t kTextDefaultBox = 10231;

// The folder on the shared drive that holds the box store files.
constexpr const char* kSystemFolderName = "Quillora System";

// File times come from a coarse kernel clock that may lag the system clock by a tick.
constexpr std::chrono::milliseconds kFileClockSlack{50};
constexpr const char* kBoxFile = "Box.xml";
constexpr const char* kBoxOrderFile = "BoxOrder.quillora";

// True only when stat succeeds on a directory; a plain file or a missing path gives false.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Adds a trailing slash so names can be appended: "/srv/home" becomes "/srv/home/", and an empty
// path becomes "/".
std::string WithSlash(std::string path) {
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

// A folder that cannot be hidden is only logged and stays in use.
void MakeHidden(const std::string& path) {
    const uint32_t code = TrovUtil::Fs::SetHidden(path, true);
    if (code != 0)
        TROV_LOG_ERROR("\"%s\" not hidden (%s)", path.c_str(),
                       TrovUtil::Fs::CodeText(code).c_str());
}

}  // namespace

CMemberHost::CMemberHost() = default;

// Shutdown returns at once when the member is not running, so destroying a stopped or failed host
// does nothing more.
CMemberHost::~CMemberHost() {
    Shutdown();
}

// Every start-up failure goes through here: the catalogue text with the detail in parentheses, a
// log line, then Shutdown to undo the steps already taken.
bool CMemberHost::Fail(uint32_t textId, const std::string& detail, std::string& error) {
    error = TrovUtil::LoadText(textId);
    if (!detail.empty())
        error += " (" + detail + ")";
    TROV_LOG_ERROR("start-up failed: %s", error.c_str());
    Shutdown();
    return false;
}

bool CMemberHost::Start(const MemberOverrides& overrides, std::string& error) {
    // A second Start is refused rather than restarting the servers.
    if (m_bRunning) {
        error = "the member is already running";
        return false;
    }
    // The libraries read the global data block from the first moment on.
    m_global.pfnGetSignalLevel = &GetSignalLevel;
    m_global.pfnGetModeChangeTime = &GetModeChangeTime;
    TrovCore::SetGlobalDataPointer(&m_global);
    TrovNet::SetGlobalDataPointer(&m_global);
    // Set before the first step that can fail, so the Shutdown in Fail runs its undo steps.
    m_bRunning = true;  // from here on Shutdown undoes what was done

    m_strHome = WithSlash(TrovUtil::HomeFolder());
    // Temporary files of saves that a killed run left behind; a save another process of the
    // same home began after this start stays alone.
    m_tStarted = std::chrono::system_clock::now() - kFileClockSlack;
    TrovUtil::Fs::RemoveStaleTempFiles(m_strHome, m_tStarted);
    const std::string ini = TrovUtil::MiscIniPath();
    m_settings = LoadMemberSettings(ini, overrides);

    // Only the fixed set-up: a member without windows has nobody to ask about a device.
    if (m_settings.noUseTrov == 0)
        return Fail(kTextFatal,
                    "the member without windows needs the fixed set-up: NOUSETROV=1 in " + ini,
                    error);
    m_global.bNoUseTrov = m_settings.noUseTrov;
    // Only software types 0 to 2 are accepted; only type 0 prepares the shared drive and opens the
    // box stores.
    if (m_settings.softwareType < 0 || m_settings.softwareType > 2)
        return Fail(kTextBadSoftwareType,
                    "SOFTWARE_TYPE=" + std::to_string(m_settings.softwareType), error);
    m_global.nSoftwareType = static_cast<uint32_t>(m_settings.softwareType);

    if (m_settings.softwareType == 0 && !PrepareSharedDrive(error))
        return false;
    // Comes after PrepareSharedDrive because for type 0 the default receive folder is built from
    // TROV_DRIVE.
    PrepareReceiveFolder();
    m_global.nChannel = static_cast<uint32_t>(m_settings.channel);
    TrovCore::CWLanConnInfoManager::Instance().Initialize(m_strHome + "WLanConnInfo.xml");
    // A log file that cannot be opened ends the start.
    if (!OpenLog(error))
        return false;

    // This PC's address: "LOCAL_IP" (or the override) in the fixed set-up; no gateway.
    m_strServer1Ip = m_settings.localIp;
    m_global.strLocalIP.Set(m_strServer1Ip);
    m_global.strGateway.Set(std::string());
    m_global.strTrovAPIP.Set(std::string());
    TrovCore::SetLoopbackServerAddress(m_settings.loopbackIp);
    TrovCore::SetCommandSourceAddress(m_strServer1Ip);

    // m_bDriveStores, set by OpenDriveStores, tells Shutdown whether these stores need finishing.
    if (m_settings.softwareType == 0 && !OpenDriveStores(error))
        return false;
    TrovCore::CChatMsgManager::Instance().Initialize(m_strHome + "ChatMessages");
    RemoveStaleChatTempFiles();
    // A received message is stored before the server accepts it; the windows, when there are
    // any, show it afterwards through their own sink. Without windows there is nothing to show.
    TrovCore::SetChatMessageStore(
        [](const TrovCore::StRecvChatMsg& msg) { return StoreReceivedChat(msg) == 1; });
    TrovCore::SetChatMessageSink([](std::unique_ptr<TrovCore::StRecvChatMsg>) {});
    // Given an empty path; its entries come from the discovery pass started below.
    TrovCore::CMemberManager::Instance().Initialize(std::string());
    TrovCore::CUserManager::Instance().Initialize(m_strHome + "User.xml");

    // The servers start only after the stores and the chat callbacks are in place.
    if (!StartServers(error))
        return false;

    m_discovery = std::make_unique<CMemberDiscovery>(m_strHome + "Member.xml", m_settings.port);
    // The result is not checked: a thread that cannot start is logged inside Start, and the member
    // runs with an empty member store.
    m_discovery->Start();
    TROV_LOG_INFO("member started: %s:%u and %s:%u, software type %d",
                  m_strServer1Ip.empty() ? "-" : m_strServer1Ip.c_str(), m_settings.port,
                  m_settings.loopbackIp.c_str(), m_settings.port, m_settings.softwareType);
    return true;
}

bool CMemberHost::PrepareSharedDrive(std::string& error) {
    // The start fails when TROV_DRIVE is empty, does not begin with '/', or is not an existing
    // folder.
    if (m_settings.trovDrive.empty())
        return Fail(kTextNoDrive, "TROV_DRIVE is empty", error);
    if (m_settings.trovDrive.front() != '/' || !IsFolder(m_settings.trovDrive))
        return Fail(kTextNoDrive, "TROV_DRIVE \"" + m_settings.trovDrive + "\" is not a folder",
                    error);
    const std::string drive = WithSlash(m_settings.trovDrive);
    TrovCore::TROV_DRIVE = drive;
    const std::string recvBox = drive + TrovGlobal::RECV_FOLDER_NAME;
    // The receive box is created only when missing; a failed mkdir is logged, not fatal.
    if (!IsFolder(recvBox) && ::mkdir(recvBox.c_str(), 0755) != 0)
        TROV_LOG_ERROR("\"%s\" not created", recvBox.c_str());
    MakeHidden(recvBox);
    return true;
}

void CMemberHost::PrepareReceiveFolder() {
    const std::string ini = TrovUtil::MiscIniPath();
    const bool usb = m_settings.softwareType == 0;
    // Type 0 reads the server key, every other type the client key.
    const char* key = usb ? "DATARECV_PATH_SERVER" : "DATARECV_PATH_CLIENT";
    std::string recv = TrovUtil::CIniFile::GetProfileString(kMiscSection, key, "", ini, 260);
    // A configured folder that cannot be created is dropped in favour of the default below.
    if (!recv.empty() && !IsFolder(recv)) {
        if (!TrovUtil::CMisc::CreateDeepDirectory(recv)) {
            TROV_LOG_ERROR("receive folder \"%s\" cannot be created", recv.c_str());
            recv.clear();
        }
    }
    // The default lies under the shared drive for type 0 and under the home folder otherwise, and
    // it is written to the ini, so later starts read it as a configured folder.
    if (recv.empty()) {
        recv = (usb ? TrovCore::TROV_DRIVE.Get() : m_strHome) + TrovGlobal::RECV_FOLDER_NAME;
        TrovUtil::CMisc::CreateDeepDirectory(recv);
        TrovUtil::CIniFile::WriteProfileString(kMiscSection, key, recv, ini);
    }
    MakeHidden(recv);
    m_global.strRecvPath.Set(recv);
    // The access policy is given the same path that the global block publishes.
    TrovCore::CAccessPolicy::Instance().SetReceiveFolder(recv);
}

bool CMemberHost::OpenLog(std::string& error) {
    TrovUtil::Logger::logLev = m_settings.logLevel;
    // A negative level turns file logging off, and the start goes on without a log file.
    if (m_settings.logLevel < 0)
        return true;
    const std::string folder = m_strHome + "log/";
    TrovUtil::Logger::LogDirCreate(folder);
    // The file name is the current date, so runs started on the same day share one file.
    const std::string file = folder + TrovUtil::Logger::GetTrovCurrentDate() + ".log";
    if (TrovUtil::Logger::LogFileOpen(file) < 0)
        return Fail(kTextFatal, "log file " + file + " cannot be opened", error);
    TrovUtil::Logger::initLogLock();
    return true;
}

bool CMemberHost::OpenDriveStores(std::string& error) {
    const std::string system = TrovCore::TROV_DRIVE.Get() + kSystemFolderName;
    if (!IsFolder(system) && ::mkdir(system.c_str(), 0755) != 0)
        return Fail(kTextFatal, "system folder " + system + " cannot be created", error);
    MakeHidden(system);
    TrovUtil::Fs::RemoveStaleTempFiles(system, m_tStarted);

    // The box store publishes its open boxes; the access policy follows every change.
    auto& boxes = TrovCore::CBoxManager::Instance();
    // Registered before Initialize, so the policy follows changes made while the store loads; the
    // id is kept so that Shutdown removes it even when a later step fails.
    m_nBoxListener = boxes.AddOpenBoxNamesListener(
        [](std::shared_ptr<const TrovCore::CBoxManager::NameList> names) {
            TrovCore::CAccessPolicy::Instance().SetOpenBoxes(std::move(names));
        });
    if (!boxes.Initialize(system + "/" + kBoxFile, TrovCore::TROV_DRIVE.Get()))
        return Fail(kTextFatal, "box store " + system + "/" + kBoxFile + " cannot be opened",
                    error);
    std::vector<TrovCore::CBox> all;
    boxes.GetBoxes(TrovCore::CBoxManager::BOX_ALL, 0, all);
    // An empty store gets one box named by the default box text; a failure is only logged.
    if (all.empty() && !boxes.CreateBox(TrovUtil::LoadText(kTextDefaultBox), 1))
        TROV_LOG_ERROR("default box not created");
    // The current open boxes are also pushed directly, so the policy has them even if loading
    // published no change.
    if (auto names = boxes.OpenBoxNamesSnapshot())
        TrovCore::CAccessPolicy::Instance().SetOpenBoxes(names);
    // A box order store that cannot be opened is only logged; the start goes on.
    if (!TrovCore::CBoxOrderManager::Instance().Initialize(system + "/" + kBoxOrderFile))
        TROV_LOG_ERROR("box order store not opened");
    m_bDriveStores = true;
    return true;
}

bool CMemberHost::StartServers(std::string& error) {
    const std::string port = ":" + std::to_string(m_settings.port);
    // Server 1 listens only when a local IP is set; the loopback server always does, and a failure
    // of either ends the start with its address and port in the message.
    if (!m_strServer1Ip.empty() && !m_server1.Initialize(m_strServer1Ip, m_settings.port))
        return Fail(kTextServerFailed, m_strServer1Ip + port, error);
    if (!m_server2.Initialize(m_settings.loopbackIp, m_settings.port))
        return Fail(kTextServerFailed, m_settings.loopbackIp + port, error);
    return true;
}

void CMemberHost::RefreshMembers() {
    // Start stops a running pass first, so a refresh during a pass starts over and reads the
    // member file again.
    if (m_bRunning && m_discovery)
        m_discovery->Start();
}

void CMemberHost::Shutdown() {
    if (!m_bRunning)
        return;
    // Cleared first, so a later call (the destructor's after a failed start) returns at once.
    m_bRunning = false;
    // The stores are finished only when they were opened; the listener check is separate because
    // it was registered before the box store could fail.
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
    if (m_discovery) {
        m_discovery->Stop(static_cast<uint32_t>(TrovUtil::Timings().discoveryStopLimitMs));
        m_discovery.reset();
    }
    const auto limit = static_cast<uint32_t>(TrovUtil::Timings().serverStopLimitMs);
    m_server1.Finish(limit);
    m_server2.Finish(limit);
    // The chat callbacks are cleared only after both servers are finished.
    TrovCore::SetChatMessageSink(nullptr);
    TrovCore::SetChatMessageStore(nullptr);
    TrovCore::SetGlobalDataPointer(nullptr);  // nothing reads the block any more
    TrovNet::SetGlobalDataPointer(nullptr);
    TROV_LOG_INFO("member stopped");
    // The log closes last, after the final message, so every step above can still log.
    TrovUtil::Logger::LogFileClose();
    TrovUtil::Logger::freeLogLock();
}

}  // namespace TrovApp
