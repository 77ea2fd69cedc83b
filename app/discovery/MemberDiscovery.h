// TrovApp::CMemberDiscovery: fills the member store with the PCs of the device network that
// run the application. One pass, on a thread of its own:
//   1. empties the member store;
//   2. collects the candidate addresses: from the device (GetAllIPsInTrovNet with the
//      connection kind as skip flag and the gateway), or, in the fixed set-up, from the
//      member file (the "ip" attribute of every top-level element; an element without one
//      gives an empty address, whose query simply fails) followed by the addresses found on
//      the local network (DNS-SD, when a source is set). An address given twice is asked
//      once. Each device candidate other than this PC's own address is announced to the
//      companion daemon (NetAddress, then NetAddressViaGateway) before it is asked;
//   3. asks every candidate at once for its member text, one CGetMemberInfoCommand each,
//      and adds each answer to the store as it arrives. Each query has the member-query
//      limit for connecting and answering together: a query still running at its limit is
//      cancelled and yields nothing, so a pass over any number of candidates, silent ones
//      included, ends soon after that limit. The pass sleeps in one poll() on the end
//      descriptors of the pending queries and its stop descriptor, until the nearest limit.
// This PC's own address yields a member for this PC when its server answers, but no records.
//
// Between passes, candidates found or lost on the local network come in one by one
// (AddCandidate, RemoveCandidate): a new one is asked at once, a lost one leaves the store.
//
// Stop cancels at once: the device exchange under way ends, the pending queries are
// cancelled (each given the member-query cancel wait), and nothing more reaches the store;
// members already added stay. Events go to the observer from the pass thread:
// OnMemberFound for each member put into the store, then OnMembersChanged (also when the store
// was emptied), and OnDiscoveryEnded once per pass, also when it ends early (no gateway, no
// candidates, a failed collection).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <set>
#include <thread>
#include <vector>

#include "core/socket/SocketConnecter.h"
#include "core/store/Member.h"
#include "shared/Constants.h"
#include "util/context/ThreadContext.h"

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
    // The addresses found on the local network now (the fixed set-up only); null: none.
    std::function<std::vector<std::string>()> lanCandidates;
};

class CMemberDiscovery {
public:
    // Global data, sender and observer must outlive the object. The pass threads and the
    // single queries carry the constructing thread's context.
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

    // A candidate found on the local network: asked at once on a thread of its own (connect
    // and answer within the member-query limit); its answer goes into the store, updating a
    // member with the same id that is there. Joins the accept filter's member subnets.
    // Returns at once; any thread may call it.
    void AddCandidate(const std::string& ip);
    // A candidate that left the local network: the members at that address leave the store,
    // and the address leaves the accept filter (unless a pass found it too).
    void RemoveCandidate(const std::string& ip);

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
    // Puts a member's answer into the store; true (with the member read from it) when it went
    // in. 'update': a member with the same id is updated in place (else the plain add).
    bool Publish(const std::string& ip, const std::string& text, bool update,
                 TrovCore::CMember& member);
    // OnMemberFound, then OnMembersChanged.
    void Report(const TrovCore::CMember& member);
    void PublishSubnets();
    struct Ask;
    void RunAsk(Ask& ask);
    void ReapAsks(bool all);
    bool StopLocked(uint32_t limitMs);
    void ReapStragglers();
    std::shared_ptr<Pass> CurrentPass() const;

    const DiscoverySetup m_setup;
    const TrovUtil::ThreadContext m_context;
    std::mutex m_control;           // orders Start, Stop and the destructor
    mutable std::mutex m_passLock;  // guards m_current (held only briefly)
    std::shared_ptr<Pass> m_current;
    // Passes that did not end within a Stop's limit; joined once they have ended.
    std::vector<std::shared_ptr<Pass>> m_stragglers;

    // The addresses of the accept filter's member subnets: the last pass's candidates and the
    // local network's.
    std::mutex m_subnetLock;
    std::vector<std::string> m_passIps;
    std::set<std::string> m_lanIps;
    // The ids that answered at each address (so that a member leaving the local network
    // leaves the store even when it reports another address of its own).
    std::map<std::string, std::set<std::string>> m_idsByAddress;

    // Single queries of candidates found on the local network.
    std::mutex m_askLock;
    std::vector<std::unique_ptr<Ask>> m_asks;
    Socket::CancelFlag m_askStop{0};
};

}  // namespace TrovApp
