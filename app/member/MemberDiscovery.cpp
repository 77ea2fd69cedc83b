// Member discovery from the fixed address list.
#include "app/member/MemberDiscovery.h"

#include <arpa/inet.h>

#include <chrono>
#include <memory>

#include <pugixml.hpp>

#include "core/command/GetMemberInfoCommand.h"
#include "core/server/AcceptFilter.h"
#include "core/store/MemberManager.h"
#include "util/config/Timing.h"
#include "util/log/Logger.h"

namespace TrovApp {

namespace {
// Keeps the wait for answers from spinning, and bounds how long a set cancel flag goes unnoticed.
constexpr int kWalkPauseMs = 5;  // between walks of the pending queries
}

CMemberDiscovery::CMemberDiscovery(std::string memberFile, uint32_t port)
    : m_strFile(std::move(memberFile)), m_nPort(port) {}

CMemberDiscovery::~CMemberDiscovery() {
    // Stops a running pass, so the thread never outlives the object its lambda captures.
    Stop(static_cast<uint32_t>(TrovUtil::Timings().discoveryStopLimitMs));
}

// Appends to ips without clearing it; pugixml gives an empty value for a missing "ip" attribute.
bool CMemberDiscovery::ReadMemberFile(const std::string& path, std::vector<std::string>& ips) {
    pugi::xml_document doc;
    // No DTD or entity processing: the default parse options expand nothing external.
    const pugi::xml_parse_result result = doc.load_file(path.c_str());
    if (!result)
        return false;
    // doc.children() gives only top-level nodes; comments and other non-element nodes are skipped.
    for (pugi::xml_node node : doc.children()) {
        if (node.type() == pugi::node_element)
            ips.push_back(node.attribute("ip").value());
    }
    return true;
}

bool CMemberDiscovery::Start() {
    // Stopping and joining first means only one thread runs Run, and m_thread can be reassigned
    // (assigning to a joinable std::thread would terminate).
    Stop(static_cast<uint32_t>(TrovUtil::Timings().discoveryStopLimitMs));
    // Both flags are set before the thread exists, so a Stop called right after Start sees a
    // running pass.
    m_bCancel = 0;
    m_bRunning = true;
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        m_bRunning = false;
        TROV_LOG_ERROR("discovery thread not started");
        return false;
    }
    return true;
}

void CMemberDiscovery::Stop(uint32_t limitMs) {
    if (!m_thread.joinable())
        return;
    m_bCancel = 1;
    // The pass notices the flag within a few milliseconds; pending queries are cancelled
    // and each ends within about a millisecond, so the join below keeps to the limit.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    // Polls every 10 ms until the pass clears m_bRunning or the limit passes; the join still
    // follows, so Stop can exceed limitMs, which is only logged.
    while (m_bRunning && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (m_bRunning)
        TROV_LOG_ERROR("discovery did not stop within %u ms; waiting for it", limitMs);
    m_thread.join();
}

void CMemberDiscovery::Run() {
    auto& store = TrovCore::CMemberManager::Instance();
    // Emptied first: a member of an earlier pass that no longer answers drops out of the store.
    store.DeleteAllMember();
    std::vector<std::string> ips;
    if (!ReadMemberFile(m_strFile, ips)) {
        TROV_LOG_INFO("no member list in %s", m_strFile.c_str());
        // m_bRunning is cleared on every exit of Run, or Stop would wait out its full limit.
        m_bRunning = false;
        return;
    }
    // The member addresses are peers the server accepts besides its own subnet.
    auto subnets = std::make_shared<std::vector<TrovCore::CSubnet>>();
    for (const std::string& ip : ips) {
        TrovCore::CSubnet net;
        // An address that does not parse as a subnet is left out of the accept filter but is still
        // queried below.
        if (TrovCore::CSubnet::Parse(ip, net))
            subnets->push_back(net);
    }
    TrovCore::CAcceptFilter::SetMemberSubnets(std::move(subnets));

    std::vector<std::unique_ptr<TrovCore::CGetMemberInfoCommand>> pending;
    // All queries are begun before any is polled, so a pass lasts about as long as the slowest
    // address, not the sum of them.
    for (const std::string& ip : ips) {
        if (m_bCancel)
            break;
        auto cmd = std::make_unique<TrovCore::CGetMemberInfoCommand>();
        cmd->SetConnTimeout(static_cast<uint32_t>(TrovUtil::Timings().memberRequestLimitMs));
        cmd->Begin(ip, m_nPort, 0, 0);
        pending.push_back(std::move(cmd));
    }
    while (!pending.empty() && !m_bCancel) {
        for (auto it = pending.begin(); it != pending.end();) {
            if (!(*it)->IsEnded()) {
                ++it;
                continue;
            }
            // An answer counts only with error 0 and an AddMember that succeeds; a refused
            // AddMember is logged like a missing answer.
            if ((*it)->GetLastError() == 0 && store.AddMember((*it)->GetMemberInfo()))
                TROV_LOG_INFO("member %s found", (*it)->GetIP().c_str());
            else
                TROV_LOG_INFO("member %s did not answer (%u)", (*it)->GetIP().c_str(),
                              (*it)->GetLastError());
            it = pending.erase(it);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kWalkPauseMs));
    }
    // Queries still pending after a cancel are ended with a bounded wait before the pass reports
    // itself stopped.
    for (auto& cmd : pending)
        cmd->EndJob(static_cast<uint32_t>(TrovUtil::Timings().memberCancelWaitMs));
    m_bRunning = false;
}

}  // namespace TrovApp
