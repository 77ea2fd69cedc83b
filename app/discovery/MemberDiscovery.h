// TrovApp::CMemberDiscovery: fills the member store with the PCs of the device network that
// run the application. One pass, on a thread of its own:
//   1. empties the member store;
//   2. collects the candidate addresses: from the device (GetAllIPsInTrovNet with the
//      connection kind as skip flag and the gateway), or, in the fixed set-up, from the
//      member file (the "ip" attribute of every top-level element; an element without one
//      gives an empty address, whose query simply fails). An address given twice is asked
//      once. Each device candidate other than this PC's own address is announced to the
//      companion daemon (NetAddress, then NetAddressViaGateway) before it is asked;
//   3. asks every candidate at once for its member text, one CGetMemberInfoCommand each,
//      and adds each answer to the store as it arrives. The pass sleeps in one poll() on the
//      end descriptors of the pending queries and its stop descriptor.
// This PC's own address yields a member for this PC when its server answers, but no records.
//
// Stop cancels at once: the device exchange under way ends, the pending queries are
// cancelled (each given the member-query cancel wait), and nothing more reaches the store;
// members already added stay. Events go to the observer from the pass thread:
// OnMembersChanged when the store changed (emptied, a member added) and OnDiscoveryEnded
// once per pass, also when it ends early (no gateway, no candidates, a failed collection).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shared/Constants.h"

namespace TrovGlobal {
struct GlobalData;
}

namespace TrovApp {

class IServiceSender;
class ISessionObserver;

struct DiscoverySetup {
    // Read at the start of every pass: bNoUseTrov, nSoftwareType, strGateway, strLocalIP.
    const TrovGlobal::GlobalData* global = nullptr;
    std::string memberFile;  // the member file of the fixed set-up ("Member.xml")
    uint32_t port = TrovGlobal::PROTOCOL_PORT;
    IServiceSender* sender = nullptr;      // the daemon's records; null: none are sent
    ISessionObserver* observer = nullptr;  // null: no events
};

class CMemberDiscovery {
public:
    // Global data, sender and observer must outlive the object.
    explicit CMemberDiscovery(DiscoverySetup setup);
    // Stops a running pass (discovery stop limit) and waits for every pass thread to end.
    ~CMemberDiscovery();
    CMemberDiscovery(const CMemberDiscovery&) = delete;
    CMemberDiscovery& operator=(const CMemberDiscovery&) = delete;

    // Starts a pass; a running pass is stopped first, with stopLimitMs. False when the
    // thread cannot be started.
    bool Start(uint32_t stopLimitMs);
    // The refresh a user asks for: a new pass, as Start.
    bool Refresh(uint32_t stopLimitMs) { return Start(stopLimitMs); }
    // Cancels the running pass and waits up to limitMs for it to end. False when it has not
    // ended by then: it goes on winding down (within the limits of its pending work) without
    // touching the store, and the destructor waits for it.
    bool Stop(uint32_t limitMs);
    // True from Start until the pass has ended (after its OnDiscoveryEnded has returned).
    bool IsRunning() const;
    // Waits up to limitMs for the current pass to end; true when none is running.
    bool WaitUntilEnded(uint32_t limitMs) const;

    // The candidate addresses of a member file, appended in file order; false when the file
    // cannot be read or parsed.
    static bool ReadMemberFile(const std::string& path, std::vector<std::string>& ips);

private:
    struct Pass;

    void Run(Pass& pass);
    // The body of a pass; true when it ended because it was cancelled.
    bool RunPass(Pass& pass);
    bool CollectCandidates(Pass& pass, std::vector<std::string>& ips);
    void AskAll(Pass& pass, const std::vector<std::string>& ips);
    bool StopLocked(uint32_t limitMs);
    void ReapStragglers();
    std::shared_ptr<Pass> CurrentPass() const;

    const DiscoverySetup m_setup;
    std::mutex m_control;           // orders Start, Stop and the destructor
    mutable std::mutex m_passLock;  // guards m_current (held only briefly)
    std::shared_ptr<Pass> m_current;
    // Passes that did not end within a Stop's limit; joined once they have ended.
    std::vector<std::shared_ptr<Pass>> m_stragglers;
};

}  // namespace TrovApp
