// TrovApp::CLanPresence: member discovery on the local network in the fixed set-up, through
// DNS-SD (net/dnssd/DnsSdAgent.h). A running member announces itself and browses; each
// member found becomes a candidate of member discovery at once (AddCandidate), and each
// member that leaves leaves the store (RemoveCandidate). Passes take the addresses found so
// far as candidates beside the member file (Candidates). The command-line client only
// browses.
//
// The setting "DNSSD" (section "MISC" of Misc.ini; 1 by default) switches it off with 0. It
// only works on the interface that holds this member's own address ("LOCAL_IP"), never on a
// loopback address.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace TrovNet {
class CDnsSdAgent;
}

namespace TrovApp {

class CMemberDiscovery;

inline constexpr const char* kKeyDnsSd = "DNSSD";

class CLanPresence {
public:
    CLanPresence();
    ~CLanPresence();  // Stop
    CLanPresence(const CLanPresence&) = delete;
    CLanPresence& operator=(const CLanPresence&) = delete;

    // True unless the settings file switches DNS-SD off.
    static bool Enabled(const std::string& iniPath);

    // Starts on the interface of localIp. A running member passes its id, name and peer port
    // to announce (announce false: browse only) and its discovery, which hears of every
    // member found or lost (null: nobody is told; Candidates still lists them). False when
    // nothing was started (the reason is logged).
    bool Start(const std::string& localIp, bool announce, const std::string& id,
               const std::string& name, uint32_t port, CMemberDiscovery* discovery);
    // Withdraws the announcement and stops browsing; no discovery call follows its return.
    void Stop();

    // The addresses found now (empty when not running).
    std::vector<std::string> Candidates() const;
    // Waits up to limitMs for the first browse to settle; true when it did (or not running).
    bool WaitSettled(uint32_t limitMs) const;

private:
    mutable std::mutex m_lock;  // guards m_agent against Stop while another thread reads
    std::unique_ptr<TrovNet::CDnsSdAgent> m_agent;
};

}  // namespace TrovApp
