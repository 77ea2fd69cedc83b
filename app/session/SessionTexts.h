// Catalogue numbers of the texts the session's start-up shows or reports, and the fixed
// texts the start-up uses as they stand.
#pragma once

#include <cstdint>

namespace TrovApp {

inline constexpr uint32_t kTextFatal = 10030;
inline constexpr uint32_t kTextCaptionError = 10031;
inline constexpr uint32_t kTextNoDrive = 10033;
inline constexpr uint32_t kTextBadSoftwareType = 10034;
inline constexpr uint32_t kTextServiceFailed = 10035;
inline constexpr uint32_t kTextNoWlan = 10036;
inline constexpr uint32_t kTextServerFailed = 10037;
inline constexpr uint32_t kTextServiceNotPermitted = 10063;
inline constexpr uint32_t kTextTwoDevices = 10200;
inline constexpr uint32_t kTextNoDevice = 10203;
inline constexpr uint32_t kTextDefaultBox = 10231;
inline constexpr uint32_t kTextAccountCaption = 10075;
inline constexpr uint32_t kTextNetworkCaption = 10024;

// Progress of the splash.
inline constexpr uint32_t kTextProgressStart = 10900;
inline constexpr uint32_t kTextProgressAccounts = 10901;
inline constexpr uint32_t kTextProgressDrive = 10902;
inline constexpr uint32_t kTextProgressReceiveFolder = 10903;
inline constexpr uint32_t kTextProgressDevice = 10904;
inline constexpr uint32_t kTextProgressDevice1 = 10905;
inline constexpr uint32_t kTextProgressDevice2 = 10906;

// Caption of the start-up's questions (their dialogs have no text of their own: textId 0).
inline constexpr uint32_t kTextCaptionInfo = 10031;

// Fixed texts of the start-up's fatal errors.
inline constexpr const char* kTextChannelFailed =
    "Fatal error! Please confirm if trovservice service is running!";
inline constexpr const char* kTextClearFailed = "Fatal error! ClearDirectory Failed!";
inline constexpr const char* kTextClearTimeout = "Fatal error! ClearDirectory Timeout!";

// The names the service errors are formatted with.
inline constexpr const char* kServiceDisplayName = "quillora-serviced";
inline constexpr const char* kWlanServiceDisplayName = "NetworkManager";

// Settings this port adds for the device set-ups: where the device's disk is mounted
// (default: "QuilloraMP/" in the home folder) and the driver installer a RunProgram record
// names (it must be the daemon's configured installer).
inline constexpr const char* kKeyMountFolder = "MOUNT_FOLDER";
inline constexpr const char* kKeyDriverInstaller = "DRIVER_INSTALLER";
inline constexpr const char* kDefaultDriverInstaller =
    "/opt/quillora/Driver/install-adapter-driver";
inline constexpr const char* kAdapterUsbId = "USB\\VID_0B95&PID_772B";

}  // namespace TrovApp
