// Member discovery: the pass thread, the candidate addresses, the parallel member queries
// with their limit, starting and stopping passes, and the single queries of candidates found
// on the local network.
#include "app/discovery/MemberDiscovery.h"
#include "app/discovery/MemberText.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <system_error>
#include <thread>
#include <unordered_set>

#include <pugixml.hpp>

#include "app/session/ServiceSender.h"
#include "app/session/SessionObserver.h"
#include "core/command/GetMemberInfoCommand.h"
#include "core/server/AcceptFilter.h"
#include "core/socket/SocketConnecter.h"
#include "core/store/MemberManager.h"
#include "net/device/TrovNetApi.h"
#include "net/http/CancelToken.h"
#include "shared/GlobalData.h"
#include "util/config/Timing.h"
#include "util/context/ThreadContext.h"
#include "util/log/Logger.h"

namespace TrovApp {

namespace {

// Without an eventfd (the descriptor of a flag could not be made) the wait looks at the
// flags this often instead.
constexpr int kFallbackSliceMs = 100;

uint32_t LimitMs(int64_t ms) {
    return static_cast<uint32_t>(std::clamp<int64_t>(ms, 0, UINT32_MAX - 1));
}

// Drops repeated addresses, keeping the first of each in its place.
void DropRepeats(std::vector<std::string>& ips) {
    std::unordered_set<std::string> seen;
    std::vector<std::string> kept;
    for (std::string& ip : ips) {
        if (seen.insert(ip).second)
            kept.push_back(std::move(ip));
    }
    ips = std::move(kept);
}

// The candidates are the peers the server on the device network accepts besides its own
// subnet (each as a /32).
void SetMemberSubnets(const std::vector<std::string>& ips) {
    auto subnets = std::make_shared<std::vector<TrovCore::CSubnet>>();
    for (const std::string& ip : ips) {
        TrovCore::CSubnet net;
        if (TrovCore::CSubnet::Parse(ip, net))
            subnets->push_back(net);
    }
    TrovCore::CAcceptFilter::SetMemberSubnets(std::move(subnets));
}

using Clock = std::chrono::steady_clock;

int MsUntil(Clock::time_point deadline, Clock::time_point now) {
    if (deadline <= now)
        return 0;
    // Rounded up, so that the wake-up comes at or after the deadline, never a busy spin.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return static_cast<int>(std::min<int64_t>(ms, INT32_MAX));
}

}  // namespace

// One pass. Cancel sets the token (which ends a device exchange under way), the stop flag
// (which wakes the wait on the pending queries) and 'cancelled', under the lock that also
// covers every change of the store: once Cancel has returned, the pass changes nothing.
struct CMemberDiscovery::Pass {
    TrovNet::CCancelToken token;
    Socket::CancelFlag stop{0};
    std::mutex lock;
    std::condition_variable endedCv;
    bool cancelled = false;
    bool ended = false;
    std::thread thread;

    void Cancel() {
        {
            std::lock_guard<std::mutex> guard(lock);
            cancelled = true;
        }
        token.Cancel();
        stop = 1;
    }
    bool IsCancelled() const { return token.IsCancelled(); }
    bool WaitEnded(uint32_t limitMs) {
        std::unique_lock<std::mutex> guard(lock);
        return endedCv.wait_for(guard, std::chrono::milliseconds(limitMs), [&] { return ended; });
    }
};

// A query of one candidate found on the local network, on a thread of its own.
struct CMemberDiscovery::Ask {
    std::string ip;
    std::thread thread;
    std::atomic<bool> done{false};
};

CMemberDiscovery::CMemberDiscovery(DiscoverySetup setup)
    : m_setup(std::move(setup)), m_context(TrovUtil::CurrentThreadContext()) {}

CMemberDiscovery::~CMemberDiscovery() {
    m_askStop = 1;
    ReapAsks(true);
    std::lock_guard<std::mutex> guard(m_control);
    StopLocked(LimitMs(TrovUtil::Timings().discoveryStopLimitMs));
    // A pass that outlived its Stop is cancelled and bounded by the limits of its pending
    // work; it uses this object, so it must end first.
    for (auto& pass : m_stragglers) {
        if (pass->thread.joinable())
            pass->thread.join();
    }
    m_stragglers.clear();
}

bool CMemberDiscovery::ReadMemberFile(const std::string& path, std::vector<std::string>& ips) {
    pugi::xml_document doc;
    // The default options expand no DTD and no external entity.
    const pugi::xml_parse_result result = doc.load_file(path.c_str());
    if (!result)
        return false;
    for (pugi::xml_node node : doc.children()) {
        if (node.type() == pugi::node_element)
            ips.push_back(node.attribute("ip").value());
    }
    return true;
}

std::shared_ptr<CMemberDiscovery::Pass> CMemberDiscovery::CurrentPass() const {
    std::lock_guard<std::mutex> guard(m_passLock);
    return m_current;
}

bool CMemberDiscovery::Start(uint32_t stopLimitMs) {
    std::lock_guard<std::mutex> guard(m_control);
    StopLocked(stopLimitMs);
    ReapStragglers();
    auto pass = std::make_shared<Pass>();
    try {
        // The pass works for the same member as the thread that starts it.
        pass->thread = TrovUtil::StartThread([this, p = pass.get()] { Run(*p); });
    } catch (const std::system_error& e) {
        TROV_LOG_ERROR("discovery thread not started (%d)", e.code().value());
        return false;
    }
    std::lock_guard<std::mutex> passGuard(m_passLock);
    m_current = std::move(pass);
    return true;
}

bool CMemberDiscovery::Stop(uint32_t limitMs) {
    std::lock_guard<std::mutex> guard(m_control);
    return StopLocked(limitMs);
}

bool CMemberDiscovery::StopLocked(uint32_t limitMs) {
    std::shared_ptr<Pass> pass;
    {
        std::lock_guard<std::mutex> guard(m_passLock);
        pass = std::move(m_current);
        m_current.reset();
    }
    if (!pass)
        return true;
    pass->Cancel();
    if (pass->thread.get_id() == std::this_thread::get_id()) {
        // Called from inside the pass (an observer that broke its rule): it cannot wait for
        // itself; it ends after the call returns and is joined later.
        m_stragglers.push_back(std::move(pass));
        return false;
    }
    if (!pass->WaitEnded(limitMs)) {
        TROV_LOG_ERROR("discovery did not stop within %u ms; it ends on its own", limitMs);
        m_stragglers.push_back(std::move(pass));
        return false;
    }
    pass->thread.join();
    return true;
}

void CMemberDiscovery::ReapStragglers() {
    auto it = m_stragglers.begin();
    while (it != m_stragglers.end()) {
        if ((*it)->WaitEnded(0)) {
            (*it)->thread.join();
            it = m_stragglers.erase(it);
        } else {
            ++it;
        }
    }
}

bool CMemberDiscovery::IsRunning() const {
    std::shared_ptr<Pass> pass = CurrentPass();
    if (!pass)
        return false;
    std::lock_guard<std::mutex> guard(pass->lock);
    return !pass->ended;
}

bool CMemberDiscovery::WaitUntilEnded(uint32_t limitMs) const {
    std::shared_ptr<Pass> pass = CurrentPass();
    return !pass || pass->WaitEnded(limitMs);
}

void CMemberDiscovery::Run(Pass& pass) {
    const bool cancelled = RunPass(pass);
    TROV_LOG_INFO("member discovery ended%s", cancelled ? " (cancelled)" : "");
    if (m_setup.observer != nullptr)
        m_setup.observer->OnDiscoveryEnded(cancelled);
    {
        std::lock_guard<std::mutex> guard(pass.lock);
        pass.ended = true;
    }
    pass.endedCv.notify_all();
}

bool CMemberDiscovery::RunPass(Pass& pass) {
    {
        std::lock_guard<std::mutex> guard(pass.lock);
        if (pass.cancelled)
            return true;
        TrovCore::CMemberManager::Instance().DeleteAllMember();
    }
    {
        std::lock_guard<std::mutex> guard(m_subnetLock);
        m_idsByAddress.clear();
    }
    if (m_setup.observer != nullptr)
        m_setup.observer->OnMembersChanged();

    std::vector<std::string> ips;
    if (!CollectCandidates(pass, ips))
        return pass.IsCancelled();
    AskAll(pass, ips);
    return pass.IsCancelled();
}

bool CMemberDiscovery::CollectCandidates(Pass& pass, std::vector<std::string>& ips) {
    const TrovGlobal::GlobalData* global = m_setup.global;
    if (global == nullptr) {
        TROV_LOG_ERROR("member discovery without global data");
        return false;
    }
    if (global->bNoUseTrov != 0) {
        // The fixed set-up: the member file gives the addresses, the local network adds the
        // members it found; the daemon is not told.
        const bool fileRead = ReadMemberFile(m_setup.memberFile, ips);
        if (m_setup.lanCandidates) {
            const std::vector<std::string> found = m_setup.lanCandidates();
            ips.insert(ips.end(), found.begin(), found.end());
        }
        if (!fileRead && ips.empty()) {
            TROV_LOG_INFO("no member list in %s", m_setup.memberFile.c_str());
            return false;
        }
        DropRepeats(ips);
        {
            std::lock_guard<std::mutex> guard(m_subnetLock);
            m_passIps = ips;
        }
        PublishSubnets();
        return true;
    }

    const std::string gateway = global->strGateway.Value();
    if (gateway.empty()) {
        TROV_LOG_INFO("member discovery: no device gateway, no members");
        return false;
    }
    const int skipModeQuery = static_cast<int>(global->nSoftwareType.load());
    if (TrovNet::CTrovNetApi::GetAllIPsInTrovNet(skipModeQuery, gateway, ips, pass.token) == 0) {
        if (!pass.IsCancelled())
            TROV_LOG_ERROR("member addresses not read from the device at %s", gateway.c_str());
        return false;
    }
    DropRepeats(ips);
    {
        std::lock_guard<std::mutex> guard(m_subnetLock);
        m_passIps = ips;
    }
    PublishSubnets();

    // Every foreign address is routed through the gateway before it is asked.
    const std::string localIp = global->strLocalIP.Value();
    if (m_setup.sender != nullptr) {
        for (const std::string& ip : ips) {
            if (pass.IsCancelled())
                return false;
            if (ip == localIp)
                continue;
            if (!m_setup.sender->Send(NetAddressRecord(ip)) ||
                !m_setup.sender->Send(NetAddressViaGatewayRecord(ip, gateway)))
                TROV_LOG_ERROR("route to member %s not announced", ip.c_str());
        }
    }
    return true;
}

void CMemberDiscovery::AskAll(Pass& pass, const std::vector<std::string>& ips) {
    const auto& timing = TrovUtil::Timings();
    const uint32_t limitMs = LimitMs(timing.memberRequestLimitMs);
    struct Query {
        std::unique_ptr<TrovCore::CGetMemberInfoCommand> cmd;
        Clock::time_point deadline;
    };
    std::vector<Query> pending;
    // Queries cancelled at their limit; waited for once the pass is over.
    std::vector<std::unique_ptr<TrovCore::CGetMemberInfoCommand>> expired;
    for (const std::string& ip : ips) {
        if (pass.IsCancelled())
            break;
        auto cmd = std::make_unique<TrovCore::CGetMemberInfoCommand>();
        cmd->SetConnTimeout(limitMs);
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limitMs);
        cmd->Begin(ip, m_setup.port, 0, 0);
        pending.push_back(Query{std::move(cmd), deadline});
    }

    std::vector<pollfd> fds;
    while (!pending.empty() && !pass.IsCancelled()) {
        // Sleep until a query ends, the nearest limit comes, or the pass is stopped.
        fds.clear();
        const Clock::time_point now = Clock::now();
        int timeoutMs = INT32_MAX;
        const int stopFd = pass.stop.WaitFd();
        fds.push_back({stopFd, POLLIN, 0});
        for (const Query& q : pending) {
            const int fd = q.cmd->DoneFd();
            fds.push_back({fd, POLLIN, 0});
            timeoutMs = std::min(timeoutMs, MsUntil(q.deadline, now));
            if (fd < 0)
                timeoutMs = std::min(timeoutMs, kFallbackSliceMs);
        }
        if (stopFd < 0)
            timeoutMs = std::min(timeoutMs, kFallbackSliceMs);
        if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) {
            TROV_LOG_ERROR("member discovery: poll failed (errno %d)", errno);
            break;  // nothing can be waited for: the pending queries are cancelled below
        }

        const Clock::time_point after = Clock::now();
        for (auto it = pending.begin(); it != pending.end();) {
            TrovCore::CGetMemberInfoCommand& cmd = *it->cmd;
            if (!cmd.IsEnded()) {
                if (after >= it->deadline) {
                    TROV_LOG_INFO("member %s did not answer within %u ms", cmd.GetIP().c_str(),
                                  limitMs);
                    cmd.Cancel();
                    expired.push_back(std::move(it->cmd));
                    it = pending.erase(it);
                } else {
                    ++it;
                }
                continue;
            }
            bool added = false;
            TrovCore::CMember member;
            if (cmd.GetLastError() == 0) {
                std::lock_guard<std::mutex> guard(pass.lock);
                if (!pass.cancelled)
                    added = Publish(cmd.GetIP(), cmd.GetMemberInfo(), false, member);
            }
            if (added) {
                Report(member);
            } else {
                TROV_LOG_INFO("member %s did not answer (%u)", cmd.GetIP().c_str(),
                              cmd.GetLastError());
            }
            it = pending.erase(it);
        }
    }

    // Cancelled (or the wait failed): every pending query is told at once, then each is
    // waited for; a cancelled query ends at once, whatever it was waiting for.
    for (auto& q : pending) {
        q.cmd->Cancel();
        expired.push_back(std::move(q.cmd));
    }
    for (auto& cmd : expired)
        cmd->EndJob(LimitMs(timing.memberCancelWaitMs));
}

bool CMemberDiscovery::Publish(const std::string& ip, const std::string& text, bool update,
                               TrovCore::CMember& member) {
    if (!ReadMemberText(text, member)) {
        TROV_LOG_ERROR("member %s answered with an unreadable member text", ip.c_str());
        return false;
    }
    TrovCore::CMemberManager& store = TrovCore::CMemberManager::Instance();
    TrovCore::CMember present;
    // A member found on the local network while this pass ran may be in the store already:
    // the same member at the same address is updated rather than listed twice.
    if (!update && store.GetMember(member.GetID(), present) != 0 &&
        present.GetIP() == member.GetIP())
        update = true;
    const int ok = update ? store.AddOrUpdateMember(text) : store.AddMember(text);
    if (ok == 0)
        return false;
    TROV_LOG_INFO("member %s found (%s)", ip.c_str(), member.GetName().c_str());
    std::lock_guard<std::mutex> guard(m_subnetLock);
    m_idsByAddress[ip].insert(member.GetID());
    return true;
}

void CMemberDiscovery::Report(const TrovCore::CMember& member) {
    if (m_setup.observer != nullptr) {
        m_setup.observer->OnMemberFound(member);
        m_setup.observer->OnMembersChanged();
    }
}

void CMemberDiscovery::PublishSubnets() {
    std::vector<std::string> ips;
    {
        std::lock_guard<std::mutex> guard(m_subnetLock);
        ips = m_passIps;
        ips.insert(ips.end(), m_lanIps.begin(), m_lanIps.end());
    }
    SetMemberSubnets(ips);
}

void CMemberDiscovery::AddCandidate(const std::string& ip) {
    TrovUtil::CThreadContextScope scope(m_context);
    {
        std::lock_guard<std::mutex> guard(m_subnetLock);
        m_lanIps.insert(ip);
    }
    PublishSubnets();
    ReapAsks(false);
    std::lock_guard<std::mutex> guard(m_askLock);
    if (m_askStop != 0)
        return;
    auto ask = std::make_unique<Ask>();
    ask->ip = ip;
    try {
        ask->thread = TrovUtil::StartThread([this, a = ask.get()] { RunAsk(*a); });
    } catch (const std::system_error& e) {
        TROV_LOG_ERROR("member %s not asked: no thread (%d)", ip.c_str(), e.code().value());
        return;
    }
    m_asks.push_back(std::move(ask));
}

void CMemberDiscovery::RunAsk(Ask& ask) {
    const auto& timing = TrovUtil::Timings();
    const uint32_t limitMs = LimitMs(timing.memberRequestLimitMs);
    TrovCore::CGetMemberInfoCommand cmd;
    cmd.SetConnTimeout(limitMs);
    cmd.Begin(ask.ip, m_setup.port, 0, 0);
    if (!cmd.WaitDone(limitMs, &m_askStop)) {
        if (m_askStop == 0)
            TROV_LOG_INFO("member %s did not answer within %u ms", ask.ip.c_str(), limitMs);
        cmd.Cancel();
        cmd.EndJob(LimitMs(timing.memberCancelWaitMs));
    } else if (cmd.GetLastError() != 0) {
        TROV_LOG_INFO("member %s did not answer (%u)", ask.ip.c_str(), cmd.GetLastError());
    } else if (m_askStop == 0) {
        TrovCore::CMember member;
        if (Publish(ask.ip, cmd.GetMemberInfo(), true, member))
            Report(member);
    }
    ask.done = true;
}

void CMemberDiscovery::ReapAsks(bool all) {
    std::vector<std::unique_ptr<Ask>> finished;
    {
        std::lock_guard<std::mutex> guard(m_askLock);
        for (auto it = m_asks.begin(); it != m_asks.end();) {
            if (all || (*it)->done) {
                finished.push_back(std::move(*it));
                it = m_asks.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& ask : finished) {
        if (ask->thread.joinable())
            ask->thread.join();
    }
}

void CMemberDiscovery::RemoveCandidate(const std::string& ip) {
    TrovUtil::CThreadContextScope scope(m_context);
    bool inPass = false;
    std::set<std::string> ids;  // the members that answered at that address
    {
        std::lock_guard<std::mutex> guard(m_subnetLock);
        m_lanIps.erase(ip);
        inPass = std::find(m_passIps.begin(), m_passIps.end(), ip) != m_passIps.end();
        auto it = m_idsByAddress.find(ip);
        if (it != m_idsByAddress.end()) {
            ids = std::move(it->second);
            m_idsByAddress.erase(it);
        }
    }
    if (!inPass)
        PublishSubnets();
    TrovCore::CMemberManager& store = TrovCore::CMemberManager::Instance();
    std::vector<TrovCore::CMember> members;
    store.GetAllMembers(members);
    bool removed = false;
    for (const TrovCore::CMember& m : members) {
        if (m.GetIP() == ip || ids.count(m.GetID()) != 0) {
            store.DeleteMember(m.GetID());
            removed = true;
            TROV_LOG_INFO("member %s left (%s)", ip.c_str(), m.GetName().c_str());
        }
    }
    if (removed && m_setup.observer != nullptr)
        m_setup.observer->OnMembersChanged();
}

}  // namespace TrovApp
