// How this PC's side of the device network is connected (the connection method), judged from
// the device's SSIDs, its mode and the connection kind in the global data block:
//   0  the device runs in a mode other than 0 and 1
//   1  the easy network
//   2  an own network: this device is the parent of a network with the user's name
//   3  another network joined by name (as a child device, or over Wi-Fi)
//   4  no easy network
// The About box, the main window's status and the Wi-Fi setup show it by its display text.
#pragma once

#include <cstdint>
#include <string>

namespace TrovGlobal {
struct GlobalData;
}

namespace TrovApp {

enum ConnectMethodId : int {
    kMethodOtherMode = 0,
    kMethodEasyNetwork = 1,
    kMethodOwnNetwork = 2,
    kMethodJoinNetwork = 3,
    kMethodNone = 4,
};

// Catalogue numbers of the fixed display texts.
inline constexpr uint32_t kTextMethodNone = 10116;
inline constexpr uint32_t kTextMethodEasyNetwork = 10117;
inline constexpr uint32_t kTextMethodOtherMode = 10121;

struct ConnectMethodInfo {
    int method = kMethodNone;
    // The network's name (without its "L_") for methods 2 and 3, else empty.
    std::string name;
    // The catalogue text shown for methods 0, 1 and 4; 0 for 2 and 3 (their name is shown).
    uint32_t textId = kTextMethodNone;
};

// Reads the first of the device's SSIDs, the mode and the connection kind (no lock: they are
// snapshots and atomics).
ConnectMethodInfo GetConnectMethod(const TrovGlobal::GlobalData& global);
// What the user sees for it: the catalogue text, or the network's name.
std::string ConnectMethodText(const ConnectMethodInfo& info);
// Both in one: the display text of the current method.
std::string ConnectMethodText(const TrovGlobal::GlobalData& global);

// The notices of a change of method (catalogue numbers; 0: none): where a change goes when
// it starts, and where it ended (the easy network's notice depends on whether this PC is a
// client of it, over Wi-Fi or with a child device, or its device is the parent).
uint32_t ConnectChangeStartText(int targetMethod);
uint32_t ConnectChangeEndText(int method, bool wifiMode, uint32_t deviceMode);

}  // namespace TrovApp
