// DNS-SD presence of a member: the setting, starting the agent on the member's interface,
// and its found and lost addresses handed to member discovery.
#include "app/discovery/LanPresence.h"

#include "app/discovery/MemberDiscovery.h"
#include "net/dnssd/DnsSdAgent.h"
#include "util/config/IniFile.h"
#include "util/log/Logger.h"

namespace TrovApp {

CLanPresence::CLanPresence() = default;

CLanPresence::~CLanPresence() {
    Stop();
}

bool CLanPresence::Enabled(const std::string& iniPath) {
    return TrovUtil::CIniFile::GetProfileInt("MISC", kKeyDnsSd, 1, iniPath) != 0;
}

bool CLanPresence::Start(const std::string& localIp, bool announce, const std::string& id,
                         const std::string& name, uint32_t port, CMemberDiscovery* discovery) {
    // A repeated Start first stops the running agent, so only one agent runs at a time. On any
    // failure below, nothing is left running.
    Stop();
    // A negative index means no interface holds localIp.
    if (TrovNet::CDnsSdAgent::InterfaceOf(localIp) < 0) {
        TROV_LOG_INFO("dns-sd: off, no network interface holds this member's address \"%s\"",
                      localIp.c_str());
        return false;
    }
    TrovNet::CDnsSdAgent::Listener listener;
    if (discovery != nullptr) {
        // The lambdas hold the raw discovery pointer, so discovery must stay alive until Stop has
        // returned.
        listener.found = [discovery](const std::string& ip) { discovery->AddCandidate(ip); };
        listener.lost = [discovery](const std::string& ip) { discovery->RemoveCandidate(ip); };
    }
    TrovNet::DnsSdAnnouncement announcement;
    announcement.id = id;
    announcement.name = name;
    // The port is cut to 16 bits: 70000 would become 4464.
    announcement.port = static_cast<uint16_t>(port);
    auto agent = std::make_unique<TrovNet::CDnsSdAgent>();
    std::string error;
    // When announce is false, a null announcement is passed and the agent only browses.
    if (!agent->Start(localIp, announce ? &announcement : nullptr, std::move(listener), error)) {
        TROV_LOG_ERROR("dns-sd: not started: %s", error.c_str());
        return false;
    }
    TROV_LOG_INFO("dns-sd: %s on the interface of %s", announce ? "announcing and browsing"
                                                                : "browsing",
                  localIp.c_str());
    // The lock is taken only to publish an agent that has already started. Readers therefore see
    // either no agent or a running one, and m_lock is never held while the agent starts.
    std::lock_guard<std::mutex> guard(m_lock);
    m_agent = std::move(agent);
    return true;
}

void CLanPresence::Stop() {
    // The agent is taken out under the lock but stopped outside it. A concurrent Candidates or
    // WaitSettled then finds no agent instead of waiting on the stop.
    std::unique_ptr<TrovNet::CDnsSdAgent> agent;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        agent = std::move(m_agent);
    }
    if (agent)
        agent->Stop();
}

std::vector<std::string> CLanPresence::Candidates() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_agent ? m_agent->Addresses() : std::vector<std::string>{};
}

bool CLanPresence::WaitSettled(uint32_t limitMs) const {
    std::lock_guard<std::mutex> guard(m_lock);
    // m_lock is held for up to limitMs, so a Stop from another thread waits until this returns.
    return !m_agent || m_agent->WaitSettled(limitMs);
}

}  // namespace TrovApp
