// Start-up on this PC's side of the device: the device's USB disk (USB or Wi-Fi mode), the
// mount folder and the shared drive, the receive folder, and the stores on the shared drive.
#include <sys/stat.h>

#include "app/session/Session.h"
#include "app/service/ServiceRefusal.h"
#include "app/session/SessionTexts.h"
#include "core/access/AccessPolicy.h"
#include "core/protocol/SharedRecords.h"
#include "core/store/BoxManager.h"
#include "core/store/BoxOrderManager.h"
#include "core/store/UserManager.h"
#include "shared/Constants.h"
#include "util/config/IniFile.h"
#include "util/fs/AtomicFile.h"
#include "util/fs/FileAttributes.h"
#include "util/fs/WinError.h"
#include "util/log/Logger.h"
#include "util/misc/Misc.h"
#include "util/platform/UsbDevices.h"
#include "util/text/TextCatalogue.h"

namespace TrovApp {

namespace {

// The mount folder's default name ends with "/", so appending it to m_strHome (which already ends
// with "/") gives a folder path that WithSlash leaves unchanged.
constexpr const char* kSystemFolderName = TrovGlobal::SYSTEM_FOLDER_NAME;
constexpr const char* kBoxFile = "Box.xml";
constexpr const char* kBoxOrderFile = "BoxOrder.quillora";
constexpr const char* kMountFolderName = "QuilloraMP/";

// stat follows symbolic links, so a link that points to a folder counts as a folder here; IsLink
// uses lstat to tell the two apart.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Only a return value of 1 counts as empty; any other value from IsEmptyDirectory is treated as
// not empty.
bool IsEmptyFolder(const std::string& path) {
    return TrovUtil::CMisc::IsEmptyDirectory(path) == 1;
}

// Adds one "/" when the path lacks it: "/mnt/x" becomes "/mnt/x/", and "/mnt/x/" is left as is. An
// empty path becomes "/".
std::string WithSlash(std::string path) {
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

// Whether the volume is mounted at the folder (mountinfo through the USB scanner).
bool IsDeviceMount(const std::string& folder, const std::string& volume, const std::string& sys,
                   const std::string& mountInfo) {
    // The device's disk id is parsed from USB_DISK_ID. With no sysfs root the default scanner is
    // used; otherwise a scanner over that root, where an empty mountInfo means no mountinfo
    // override. The mount point is compared with a trailing slash because callers pass the folder
    // with one.
    TrovUtil::UsbId id;
    TrovUtil::ParseUsbId(TrovGlobal::USB_DISK_ID, id);
    const auto scanner =
        sys.empty() ? TrovUtil::CUsbDeviceScanner()
                    : TrovUtil::CUsbDeviceScanner(sys, mountInfo.empty()
                                                           ? std::nullopt
                                                           : std::optional<std::string>(mountInfo));
    for (const TrovUtil::UsbDisk& d : scanner.FindDisks(id))
        if (d.volume == volume && !d.mountPoint.empty() && WithSlash(d.mountPoint) == folder)
            return true;
    return false;
}

// Failure is only logged; start-up goes on with a visible folder.
void MakeHidden(const std::string& path) {
    const uint32_t code = TrovUtil::Fs::SetHidden(path, true);
    if (code != 0)
        TROV_LOG_ERROR("\"%s\" not hidden (%s)", path.c_str(),
                       TrovUtil::Fs::CodeText(code).c_str());
}

}  // namespace

// Looks for the device's disk for a few seconds: one disk is USB mode, none is Wi-Fi mode,
// more than one is an error. With the disk found, the device's network adapter needs its
// driver: the daemon runs the installer when the adapter is not installed.
bool CSession::FindDeviceDisk(UserMessage& failure) {
    // A scanner object exists only when a test supplies a sysfs root; otherwise CheckUsbDevice
    // gets a null scanner.
    std::unique_ptr<TrovUtil::CUsbDeviceScanner> fake;
    if (!m_options.usbSysRoot.empty())
        fake = std::make_unique<TrovUtil::CUsbDeviceScanner>(m_options.usbSysRoot,
                                                             m_options.usbMountInfo);
    const TrovUtil::CUsbDeviceScanner* scanner = fake.get();
    const auto start = std::chrono::steady_clock::now();
    // Start-up begins in Wi-Fi mode, so a search that ends without finding a disk leaves
    // nSoftwareType at 1.
    m_global.nSoftwareType = 1;
    for (;;) {
        std::vector<std::string> volumes;
        TrovUtil::CMisc::CheckUsbDevice(TrovGlobal::USB_DISK_ID, volumes, scanner);
        // Two or more disks fail at once, without waiting out the search time.
        if (volumes.size() > 1)
            return Fail(failure, kTextTwoDevices);
        if (volumes.size() == 1) {
            m_global.nSoftwareType = 0;
            m_global.strUsbDiskId = volumes.front();
            TROV_LOG_INFO("the device's disk: %s", volumes.front().c_str());
            break;
        }
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
        // The time is checked after each scan, so at least one scan always runs. With a 3000 ms
        // search and a 500 ms period there are about seven scans.
        if (waited >= m_timing.usbDiskSearchMs)
            break;
        // SleepFor returns false once the stop signal fires, which ends start-up with a fatal
        // text.
        if (!m_stop.SleepFor(m_timing.usbDiskLookPeriodMs))
            return Fail(failure, kTextFatal, {}, "start-up was stopped");
    }
    if (m_global.nSoftwareType == 0 &&
        TrovUtil::CMisc::CheckDeviceInstalled(kAdapterUsbId, scanner) == 0) {
        const std::string installer = TrovUtil::CIniFile::GetProfileString(
            kMiscSection, kKeyDriverInstaller, kDefaultDriverInstaller, m_strIni, 260);
        TROV_LOG_INFO("the device's network adapter has no driver: running %s", installer.c_str());
        // The request is sent without waiting for a reply, so start-up goes on while the installer
        // may still be running.
        m_sender->Send(ServiceRecord{ServiceRecordKind::RunProgram, {}, {}, {}, installer, {}});
    }
    return true;
}

// A client session mounts and clears nothing. An empty, relative or missing folder leaves
// TROV_DRIVE as it was.
void CSession::UseConfiguredDrive() {
    const std::string drive =
        m_settings.noUseTrov
            ? m_settings.trovDrive
            : TrovUtil::CIniFile::GetProfileString(kMiscSection, kKeyMountFolder,
                                                   m_strHome + kMountFolderName, m_strIni, 260);
    if (!drive.empty() && drive.front() == '/' && IsFolder(drive))
        TrovCore::TROV_DRIVE = WithSlash(drive);
}

// The shared drive in USB mode: the folder of "TROV_DRIVE" in the fixed set-up, else the
// mount folder, emptied, where the daemon mounts the device's disk.
bool CSession::PrepareSharedDrive(UserMessage& failure) {
    std::string drive;
    // The fixed set-up needs TROV_DRIVE to be an absolute path to an existing folder; it is used
    // directly, without the daemon.
    if (m_settings.noUseTrov) {
        if (m_settings.trovDrive.empty())
            return Fail(failure, kTextNoDrive, {}, "TROV_DRIVE is empty");
        if (m_settings.trovDrive.front() != '/' || !IsFolder(m_settings.trovDrive))
            return Fail(failure, kTextNoDrive, {},
                        "TROV_DRIVE \"" + m_settings.trovDrive + "\" is not a folder");
        drive = WithSlash(m_settings.trovDrive);
    } else {
        drive = WithSlash(TrovUtil::CIniFile::GetProfileString(
            kMiscSection, kKeyMountFolder, m_strHome + kMountFolderName, m_strIni, 260));
        // Only a real, non-empty folder is cleared. A link to a folder and an empty folder skip
        // the clearing, and the missing-folder branch below does not apply to them either, because
        // stat finds them.
        if (IsFolder(drive) && !IsLink(drive) && !IsEmptyFolder(drive)) {
            if (!ClearMountFolder(drive, failure))
                return false;
        } else if (!IsFolder(drive) && !TrovUtil::CMisc::CreateDeepDirectory(drive)) {
            // Unlike Fail, this ends start-up with an empty message and shuts the session down
            // here.
            TROV_LOG_ERROR("mount folder \"%s\" cannot be created", drive.c_str());
            failure = UserMessage{};  // the Part ends here without a message
            ShutdownLocked();
            return false;
        }
        MakeHidden(drive);
        // The release is sent without a reply, before the mount request, which does wait for one.
        m_sender->Send(
            ServiceRecord{ServiceRecordKind::DiskRelease, {}, {}, m_global.strUsbDiskId, {}, {}});
        // The mount path goes without its trailing slash. For example, "/home/u/QuilloraMP/" is
        // sent as "/home/u/QuilloraMP".
        const ServiceSendResult mount = m_sender->SendWithReply(ServiceRecord{
            ServiceRecordKind::DiskMount, {}, {}, m_global.strUsbDiskId,
            drive.substr(0, drive.size() - 1), {}});
        // The disk service picks the mount point, which becomes the drive; a dry-run daemon
        // mounts nothing. The drive is used only once the device's volume is mounted there.
        if (mount.reply.outcome == ServiceOutcome::Done)
            drive = WithSlash(mount.reply.text);
        // A nonzero text id means the daemon refused the mount or could not be reached. The detail
        // is the reply text when the exchange worked, otherwise the transport error.
        if (const uint32_t refused = ServiceRefusalText(ServiceRecordKind::DiskMount, mount))
            return Fail(failure, refused, {}, mount.ok() ? mount.reply.text : mount.error);
        // A dry run skips the mountinfo check, so the unmounted folder is still used as the drive.
        if (mount.reply.outcome != ServiceOutcome::DryRun &&
            !IsDeviceMount(drive, m_global.strUsbDiskId, m_options.usbSysRoot,
                           m_options.usbMountInfo))
            return Fail(failure, kTextDiskNotMounted, {}, drive + " is not the device's disk");
    }
    // In both branches TROV_DRIVE ends with "/", which DefaultReceiveFolder and OpenDriveStores
    // rely on when they append names.
    TrovCore::TROV_DRIVE = drive;
    const std::string recvBox = drive + TrovGlobal::RECV_FOLDER_NAME;
    // A failed mkdir is only logged; MakeHidden then logs its own error for the missing folder.
    if (!IsFolder(recvBox) && ::mkdir(recvBox.c_str(), 0755) != 0)
        TROV_LOG_ERROR("\"%s\" not created", recvBox.c_str());
    MakeHidden(recvBox);
    return true;
}

// A mount folder with left-overs of an earlier run is emptied, and looked at until it is
// (another process may still be writing into it).
bool CSession::ClearMountFolder(const std::string& folder, UserMessage& failure) {
    // A nonzero result from ClearDirectory fails start-up with a fixed text.
    if (TrovUtil::CMisc::ClearDirectory(folder, 1) != 0)
        return FailFixedText(failure, kTextClearFailed);
    const auto start = std::chrono::steady_clock::now();
    // The folder is polled until it is empty. Reaching the limit and a stop signal both end with
    // the timeout text. A 2000 ms limit with a 200 ms period gives about ten checks.
    while (!IsEmptyFolder(folder)) {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
        if (waited >= m_timing.mountClearLimitMs || !m_stop.SleepFor(m_timing.mountClearPeriodMs))
            return FailFixedText(failure, kTextClearTimeout);
    }
    return true;
}

// The path depends on TROV_DRIVE in USB mode, so it is only meaningful after PrepareSharedDrive
// has set the drive.
std::string CSession::DefaultReceiveFolder() const {
    const bool usb = m_global.nSoftwareType == 0;
    return (usb ? TrovCore::TROV_DRIVE.Get() : m_strHome) + TrovGlobal::RECV_FOLDER_NAME;
}

std::string CSession::ReceiveFolderText() {
    return ReceiveFolderShownText(m_global.strRecvPath.Value(), DefaultReceiveFolder(),
                                  TrovCore::CUserManager::Instance().GetUser().GetName());
}

ReceiveFolderChoice CSession::ChangeReceiveFolder(const std::string& text) {
    const std::string userName = TrovCore::CUserManager::Instance().GetUser().GetName();
    ReceiveFolderChoice choice = CheckReceiveFolderText(text, userName, DefaultReceiveFolder());
    // A rejected text or an unchanged folder returns the choice without writing anything.
    if (!choice.Ok() || choice.folder == m_global.strRecvPath.Value())
        return choice;
    // Each mode keeps its own settings key, so the USB and Wi-Fi set-ups remember separate
    // folders.
    const char* key = m_global.nSoftwareType == 0 ? "DATARECV_PATH_SERVER" : "DATARECV_PATH_CLIENT";
    // Only the default folder is created here, and the result of the creation is not checked.
    if (choice.isDefault)
        TrovUtil::CMisc::CreateDeepDirectory(choice.folder);
    // The new folder is written to the settings first, then to the global block, then to the
    // access policy.
    TrovUtil::CIniFile::WriteProfileString(kMiscSection, key, choice.folder, m_strIni);
    m_global.strRecvPath.Set(choice.folder);
    TrovCore::CAccessPolicy::Instance().SetReceiveFolder(choice.folder);
    TROV_LOG_INFO("receive folder: %s", choice.folder.c_str());
    return choice;
}

void CSession::PrepareReceiveFolder() {
    const bool usb = m_global.nSoftwareType == 0;
    const char* key = usb ? "DATARECV_PATH_SERVER" : "DATARECV_PATH_CLIENT";
    std::string recv = TrovUtil::CIniFile::GetProfileString(kMiscSection, key, "", m_strIni, 260);
    // A configured folder that cannot be created is dropped. The default then replaces it in the
    // settings.
    if (!recv.empty() && !IsFolder(recv) && !TrovUtil::CMisc::CreateDeepDirectory(recv)) {
        TROV_LOG_ERROR("receive folder \"%s\" cannot be created", recv.c_str());
        recv.clear();
    }
    if (recv.empty()) {
        recv = DefaultReceiveFolder();
        // The creation result is not checked; the default is stored and published even if mkdir
        // failed.
        TrovUtil::CMisc::CreateDeepDirectory(recv);
        TrovUtil::CIniFile::WriteProfileString(kMiscSection, key, recv, m_strIni);
    }
    MakeHidden(recv);
    m_global.strRecvPath.Set(recv);
    TrovCore::CAccessPolicy::Instance().SetReceiveFolder(recv);
}

bool CSession::OpenDriveStores(UserMessage& failure) {
    const std::string system = TrovCore::TROV_DRIVE.Get() + kSystemFolderName;
    if (!IsFolder(system) && ::mkdir(system.c_str(), 0755) != 0) {
        TROV_LOG_ERROR("system folder \"%s\" cannot be created", system.c_str());
        // As with the mount folder, start-up ends without a message and the session is shut down
        // here.
        failure = UserMessage{};  // the Part ends here without a message
        ShutdownLocked();
        return false;
    }
    MakeHidden(system);
    TrovUtil::Fs::RemoveStaleTempFiles(system, m_tStarted);

    // The box store publishes its open boxes; the access policy follows every change.
    auto& boxes = TrovCore::CBoxManager::Instance();
    TrovCore::CAccessPolicy* policy = &TrovCore::CAccessPolicy::Instance();
    // The listener is registered before Initialize, so the policy also hears the changes that
    // Initialize publishes. It captures the policy pointer, not the session, and its id is kept in
    // m_nBoxListener.
    m_nBoxListener = boxes.AddOpenBoxNamesListener(
        [policy](std::shared_ptr<const TrovCore::CBoxManager::NameList> names) {
            policy->SetOpenBoxes(std::move(names));
        });
    if (!boxes.Initialize(system + "/" + kBoxFile, TrovCore::TROV_DRIVE.Get()))
        return Fail(failure, kTextFatal, {}, "box store " + system + "/" + kBoxFile);
    std::vector<TrovCore::CBox> all;
    boxes.GetBoxes(TrovCore::CBoxManager::BOX_ALL, 0, all);
    // An empty store gets one box named from the text catalogue; failing to create it is only
    // logged.
    if (all.empty() && !boxes.CreateBox(TrovUtil::LoadText(kTextDefaultBox), 1))
        TROV_LOG_ERROR("default box not created");
    // The current list is pushed once directly, so the policy holds it whether or not any listener
    // call came.
    if (auto names = boxes.OpenBoxNamesSnapshot())
        policy->SetOpenBoxes(names);
    // A box-order store that fails to open is only logged; the drive stores still count as open.
    if (!TrovCore::CBoxOrderManager::Instance().Initialize(system + "/" + kBoxOrderFile))
        TROV_LOG_ERROR("box order store not opened");
    // The flag is set only when every step above succeeded.
    m_bDriveStores = true;
    return true;
}

}  // namespace TrovApp
