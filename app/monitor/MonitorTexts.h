// Catalogue numbers of the texts the connection monitor shows: message captions and texts,
// and the texts of its waiting and progress windows.
#pragma once

#include <cstdint>

namespace TrovApp {

inline constexpr uint32_t kTextMonitorCaption = 10024;       // caption of the failure boxes
inline constexpr uint32_t kTextModeChangeFailed = 10025;     // mode or SSIDs could not be set
inline constexpr uint32_t kTextLinkFailed = 10128;           // the device could not link
inline constexpr uint32_t kTextServerRestartFailed = 10029;  // peer server on the new address
inline constexpr uint32_t kTextWifiReconnectFailed = 10509;  // this PC's Wi-Fi reconnection
inline constexpr uint32_t kTextWifiReconnectCaption = 10510;

inline constexpr uint32_t kTextWaitingForParent = 10175;  // the waiting window
inline constexpr uint32_t kTextTakingOver = 10501;        // progress: becoming the parent
inline constexpr uint32_t kTextRejoining = 10502;         // progress: joining as a child again
inline constexpr uint32_t kTextRelinking = 10503;         // progress: linking to the parent
inline constexpr uint32_t kMonitorWindowClosed = 0;       // OnMonitorProgress: window closed

}  // namespace TrovApp
