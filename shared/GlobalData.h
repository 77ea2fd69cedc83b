// TrovGlobal::GlobalData: the program's global data block. One instance lives in the program;
// start-up fills it and hands its address to the libraries, which only read it. The fields
// that change while the program runs (addresses, mode, SSIDs, receive folder) are snapshots,
// so a reader on another thread always sees a whole value.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "shared/ClientListInfo.h"
#include "shared/Snapshot.h"

namespace TrovGlobal {

struct SSIDInfo;  // the device's SSID record (shared/SSIDInfo.h)

struct GlobalData {
    using GetSignalLevelFn = int32_t (*)();
    using GetModeChangeTimeFn = int32_t (*)(CLIENTLISTINFO*);

    void* hResource = nullptr;                        // text catalogue handle of the program
    std::string strUsbDiskId;                         // the device's disk found at start
    std::atomic<uint32_t> nSoftwareType{0};           // 0: device on USB, 1: reached over Wi-Fi
    void* hWLan = nullptr;                            // WLAN client handle
    std::array<uint8_t, 16> guidWLan{};               // first WLAN interface
    std::atomic<uint32_t> nTrovMode{0};               // device operating mode read at start
    CSnapshot<std::string> strLocalIP;                // this PC's address on the device network
    CSnapshot<std::string> strGateway;                // the device's address
    CSnapshot<std::string> strTrovAPIP;               // the device's access-point side
    CSnapshot<std::vector<SSIDInfo>> vecTrovAPSSIDs;  // the device's SSIDs read at start
    CSnapshot<std::string> strRecvPath;               // folder receiving data sent by other members
    std::atomic<uint32_t> nChannel{0};                // Wi-Fi channel
    GetSignalLevelFn pfnGetSignalLevel = nullptr;     // current signal level, 0..5
    GetModeChangeTimeFn pfnGetModeChangeTime = nullptr;  // fills the mode-change record
    int32_t bNoUseTrov = 0;                              // fixed-address mode
};

}  // namespace TrovGlobal
