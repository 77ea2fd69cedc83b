// The headless member's configuration: the "Misc.ini" keys of the fixed set-up (section
// "MISC") and the command-line flags that override them, so that tests and demos can run
// several members on one machine, each on its own address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TrovApp {

inline constexpr const char* kMiscSection = "MISC";
// Keys this port adds: the loopback-server address ("127.0.0.1" unless several members share
// one network namespace) and the peer port (10101 unless a test needs another).
inline constexpr const char* kKeyLoopbackServerIp = "LOOPBACK_SERVER_IP";
inline constexpr const char* kKeyPeerPort = "PEER_PORT";

struct MemberSettings {
    int32_t noUseTrov = 0;                 // "NOUSETROV"
    int32_t softwareType = 0;              // "SOFTWARE_TYPE": 0 shared drive, 1 receive folder only
    std::string trovDrive;                 // "TROV_DRIVE"
    std::string localIp;                   // "LOCAL_IP" (or --local-ip)
    std::string loopbackIp = "127.0.0.1";  // "LOOPBACK_SERVER_IP" (or --loopback-ip)
    uint32_t port = 10101;                 // "PEER_PORT" (or --port)
    int32_t channel = 0;                   // "CHANNEL"; above 13 counts as 0
    int32_t logLevel = 0;                  // "LOGLEVEL"; negative: no log file
};

// Flags the headless member understands besides --home: --local-ip A, --loopback-ip A,
// --port N (also in the "--flag=value" form).
struct MemberOverrides {
    std::string localIp;
    std::string loopbackIp;
    uint32_t port = 0;  // 0: not given
};

// Parses the flags; false with a reason on an unknown flag, a missing value, an address that
// is not dotted IPv4 text or a port outside 1..65535.
bool ParseMemberArgs(const std::vector<std::string>& args, MemberOverrides& out,
                     std::string& error);

// Reads the keys from the settings file and applies the overrides.
MemberSettings LoadMemberSettings(const std::string& iniPath, const MemberOverrides& overrides);

// True for dotted IPv4 text ("a.b.c.d").
bool IsIPv4Text(const std::string& text);

}  // namespace TrovApp
