// The first start of the program on a home folder without "Misc.ini": how this PC joins the
// others, asked once and written to "Misc.ini" (and changed later from the desktop's Tools
// menu, taking effect at the next start).
//   - With the device: the device's set-up (its disk on USB, or its Wi-Fi; the companion
//     daemon and the monitor): NOUSETROV=0.
//   - With the PCs on this network, without a device: the fixed set-up. NOUSETROV=1,
//     SOFTWARE_TYPE=0 with a shared folder of its own (TROV_DRIVE, "Shared" in the home
//     folder unless one is set already), and LOCAL_IP the IPv4 address of the interface that
//     holds the default route (read from the routing table and the interfaces, through a
//     source that tests replace). Members are then added by address (Member.xml) and found
//     on the local network.
// Also the account rules a first name must keep, and the name a new user starts with. No Qt:
// the desktop's dialog and the headless member's --setup option both end here.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "net/discovery/AdapterTable.h"

namespace TrovApp {

enum class JoinChoice { Device, Network };

// "device" or "network" (the headless member's --setup values); false for anything else.
bool ParseJoinChoice(const std::string& text, JoinChoice& choice);
const char* JoinChoiceName(JoinChoice choice);

// True when the home folder has no "Misc.ini" yet (home with or without a trailing "/").
bool IsFirstStart(const std::string& home);
// The choice "Misc.ini" holds now: Network when NOUSETROV is non-zero.
JoinChoice ReadJoinChoice(const std::string& iniPath);

// Where the routing table and the interfaces come from.
class IRouteSource {
public:
    virtual ~IRouteSource() = default;
    // The text of /proc/net/route.
    virtual std::string RouteTable() = 0;
    // The interfaces with their first IPv4 address; false when they cannot be read.
    virtual bool Adapters(std::vector<TrovNet::AdapterInfo>& adapters) = 0;
};
// The calling thread's network namespace: /proc/net/route and getifaddrs.
std::shared_ptr<IRouteSource> MakeSystemRouteSource();

// The interface of the default route with the lowest metric in a /proc/net/route text ("" when
// there is none).
std::string DefaultRouteInterface(const std::string& routeTable);
// The IPv4 address of that interface ("" when there is no default route or it has no address).
std::string DefaultRouteAddress(IRouteSource& source);

struct JoinSettings {
    JoinChoice choice = JoinChoice::Network;
    // The fixed set-up: this PC's address ("" leaves the member on its loopback server only).
    std::string localIp;
    // Open the user guide once after the next start (CONFIRM_CALLHELP).
    bool offerHelp = false;
};

// Writes the choice to the home folder's "Misc.ini", keeping every other key. For the fixed
// set-up the shared folder is made when missing. False with the reason when a write fails.
bool WriteJoinChoice(const std::string& home, const JoinSettings& settings, std::string& error);

// The shared folder the fixed set-up gets when "Misc.ini" names none.
std::string DefaultSharedFolder(const std::string& home);

// The account rules of a user name: blanks trimmed, at most 40 bytes of UTF-8 (cut at a
// character's boundary). Empty when nothing is left.
inline constexpr size_t kMaxUserNameBytes = 40;
std::string FitUserName(const std::string& name);
// True when the text, trimmed, is a name the rules accept as it is (not empty, not too long).
bool IsAcceptableUserName(const std::string& name);

}  // namespace TrovApp
