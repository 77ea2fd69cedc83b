// Member discovery against real peer servers on loopback: the candidates from the member file
// and from the device simulator, the daemon's records for foreign addresses, this PC's own
// server, slow and silent peers, the limit of each query, stopping and restarting passes,
// candidates found on the local network, and the observer's events.
// Every peer of one test shares one port on its own address 127.N.M.x; the adapter table is a
// fixed empty one, so nothing reaches the machine's adapters.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/discovery/MemberDiscovery.h"
#include "app/session/ServiceSender.h"
#include "app/session/SessionObserver.h"
#include "core/protocol/PacketData.h"
#include "core/protocol/SharedRecords.h"
#include "core/server/AcceptFilter.h"
#include "core/server/CommandHandler.h"
#include "core/server/Server.h"
#include "core/store/MemberManager.h"
#include "core/store/UserManager.h"
#include "net/discovery/AdapterTable.h"
#include "net/discovery/NetGlobal.h"
#include "shared/GlobalData.h"
#include "tests/net/SimFixture.h"
#include "tests/support/TempDir.h"
#include "util/config/HomeFolder.h"
#include "util/config/Timing.h"

namespace {

using TrovApp::CMemberDiscovery;
using TrovApp::ServiceRecordKind;

// A member text as a peer's server sends it.
std::string MemberText(const std::string& id, const std::string& ip) {
    return "<?xml version=\"1.0\" ?><member id=\"" + id + "\" ip=\"" + ip + "\" name=\"" + id +
           "\" online=\"1\" soft_type=\"1\" disk_total_size=\"0\" disk_free_size=\"0\" "
           "signal_scale=\"3\" tab_color=\"2\" data_recv_path=\"/r\" trov_drive_path=\"/d\" />";
}

// Answers the member query with a fixed text after delayMs, or (delayMs < 0) not at all
// until its server stops. The wait sleeps on the connection's stop descriptor.
class PeerInfoHandler : public TrovCore::CCommandHandler {
public:
    PeerInfoHandler(std::string text, int delayMs) : m_text(std::move(text)), m_delayMs(delayMs) {
        m_byCmd = TrovCore::CMD_GET_MEMBER_INFO;
    }

protected:
    void OnRequest() override {
        if (m_delayMs != 0 && m_pStop != nullptr) {
            pollfd p{m_pStop->WaitFd(), POLLIN, 0};
            if (!StopRequested())
                ::poll(&p, 1, m_delayMs);
        }
        if (StopRequested()) {
            ReplyError(TrovCore::GENERAL_ERROR);
            return;
        }
        TrovCore::CPacketWriter w;
        w.WriteString(m_text, false);
        ReplyEnd(w.Bytes().data(), static_cast<uint32_t>(w.Bytes().size()));
    }

private:
    std::string m_text;
    int m_delayMs;
};

// How a peer behaves: answers with the member id after a delay, never answers, or is this
// PC's own server with the real handler table.
struct PeerSpec {
    int host;  // last byte of its address
    enum Kind { kAnswers, kSilent, kReal } kind = kAnswers;
    int delayMs = 0;
    std::string id;
};

class RecordingObserver : public TrovApp::ISessionObserver {
public:
    // Members found, with the time since Mark(), kept apart from the other events.
    struct Found {
        std::string id;
        std::chrono::milliseconds at;
    };
    void Mark() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_start = std::chrono::steady_clock::now();
    }
    void OnMemberFound(const TrovCore::CMember& member) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_found.push_back({member.GetID(), std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - m_start)});
    }
    std::vector<Found> FoundMembers() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_found;
    }
    void OnMembersChanged() override { Add("changed"); }
    void OnDiscoveryEnded(bool cancelled) override {
        Add(cancelled ? "ended(cancelled)" : "ended");
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.clear();
        m_found.clear();
    }
    // Waits until 'count' events have come (true) or limitMs has passed.
    bool WaitForEvents(size_t count, int limitMs = 10000) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::milliseconds(limitMs),
                                  [&] { return m_events.size() >= count; });
    }

private:
    void Add(const char* event) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_events.push_back(event);
        }
        m_changed.notify_all();
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
    std::vector<Found> m_found;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

class FakeAdapters : public TrovNet::IAdapterSource {
public:
    bool Read(std::vector<TrovNet::AdapterInfo>& out) override {
        out.clear();
        return true;
    }
};

class DiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        TrovNet::CGateway::SetAdapterSource(std::make_shared<FakeAdapters>());
        TrovUtil::SetHomeFolder(m_home.path());
        TrovUtil::Timing t;
        t.memberRequestLimitMs = 2000;
        t.memberCancelWaitMs = 2000;
        t.socketRecvLimitMs = 60000;  // a silent peer holds its query until cancelled
        t.deviceHttpLimitMs = 60000;  // a silent device too
        t.deviceSettleWaitMs = 0;
        t.discoveryStopLimitMs = 5000;
        m_timing.emplace(t);
        TrovCore::SetGlobalDataPointer(&m_global);
        TrovNet::SetGlobalDataPointer(&m_global);
        m_global.nSoftwareType = 1;
        TrovCore::CMemberManager::Instance().Initialize(std::string());
    }
    void TearDown() override {
        m_discovery.reset();
        for (auto& s : m_servers)
            s->Finish(1000);
        TrovCore::TROV_DRIVE = std::string();
        TrovCore::SetGlobalDataPointer(nullptr);
        TrovNet::SetGlobalDataPointer(nullptr);
        TrovUtil::SetHomeFolder("");
        TrovNet::CGateway::SetAdapterSource(nullptr);
    }

    // Starts the peers on 127.N.M.host, all on one port; N.M differ per test process.
    void StartPeers(const std::vector<PeerSpec>& peers) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            const int n = 20 + (getpid() + attempt * 53) % 200;
            const int m = 1 + (getpid() / 200 + attempt) % 250;
            m_net = "127." + std::to_string(n) + "." + std::to_string(m) + ".";
            m_port = 0;
            if (TryStart(peers))
                return;
            for (auto& s : m_servers)
                s->Finish(1000);
            m_servers.clear();
        }
        FAIL() << "no free loopback port for the peers";
    }
    bool TryStart(const std::vector<PeerSpec>& peers) {
        auto acceptAll = [](const std::string&) { return true; };
        for (const PeerSpec& p : peers) {
            auto server = std::make_unique<TrovCore::CServer>();
            Socket::CSocketServer::CreateHandlerFn factory;
            if (p.kind != PeerSpec::kReal) {
                const std::string text = MemberText(p.id, Ip(p.host));
                const int delay = p.kind == PeerSpec::kSilent ? -1 : p.delayMs;
                factory = [text, delay](
                              const uint8_t* packet, uint32_t size,
                              const Socket::PeerInfo& peer) -> Socket::CSocketServer::CHandler* {
                    if (size < 8 || packet[2] != TrovCore::CMD_GET_MEMBER_INFO)
                        return nullptr;
                    auto* h = new PeerInfoHandler(text, delay);
                    h->SetPeer(peer);
                    return h;
                };
            }
            const bool ok = server->Initialize(Ip(p.host), m_port, acceptAll, factory);
            m_servers.push_back(std::move(server));
            if (!ok)
                return false;
            m_port = m_servers.back()->GetBoundPort();
        }
        return true;
    }
    std::string Ip(int host) const { return m_net + std::to_string(host); }

    void WriteMemberFile(const std::vector<std::string>& elements) {
        std::string text = "<?xml version=\"1.0\"?>\n";
        for (const std::string& e : elements)
            text += e + "\n";
        TrovTest::WriteFile(m_home / "Member.xml", text);
    }
    // The device simulator on a free loopback port; m_device is its "host:port".
    void StartSim() {
        std::string error;
        ASSERT_TRUE(m_sim.Start(
            {TrovTest::ToolPath("quillora-devicesim"), "--control", "--listen", "127.0.0.1:0"},
            error))
            << error;
        m_device = m_sim.Address();
    }
    std::string IpElement(int host) const { return "<member ip=\"" + Ip(host) + "\" />"; }

    CMemberDiscovery& Discovery() {
        if (!m_discovery) {
            TrovApp::DiscoverySetup setup;
            setup.global = &m_global;
            setup.memberFile = m_home / "Member.xml";
            setup.port = m_port;
            setup.sender = &m_sender;
            setup.observer = &m_observer;
            setup.lanCandidates = [this] {
                std::lock_guard<std::mutex> guard(m_lanLock);
                return m_lan;
            };
            m_discovery = std::make_unique<CMemberDiscovery>(std::move(setup));
        }
        return *m_discovery;
    }
    // One whole pass.
    void RunPass() {
        ASSERT_TRUE(Discovery().Start(5000));
        ASSERT_TRUE(Discovery().WaitUntilEnded(30000));
        EXPECT_FALSE(Discovery().IsRunning());
    }

    // The ids in the store, sorted.
    static std::vector<std::string> MemberIds() {
        std::vector<TrovCore::CMember> members;
        TrovCore::CMemberManager::Instance().GetAllMembers(members);
        std::vector<std::string> ids;
        for (const auto& m : members)
            ids.push_back(m.GetID());
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    static void AddStaleMember() {
        ASSERT_EQ(TrovCore::CMemberManager::Instance().AddMember(MemberText("stale", "10.9.9.9")),
                  1);
    }
    // The records as "kind address gateway" lines.
    std::vector<std::string> Records() {
        std::vector<std::string> out;
        for (const auto& r : m_sender.Records()) {
            const char* kind = r.kind == ServiceRecordKind::NetAddress ? "NetAddress"
                               : r.kind == ServiceRecordKind::NetAddressViaGateway
                                   ? "NetAddressViaGateway"
                                   : "other";
            out.push_back(std::string(kind) + " " + r.address + " " + r.gateway);
        }
        return out;
    }

    TrovTest::TempDir m_home;
    std::optional<TrovUtil::ScopedTiming> m_timing;
    TrovGlobal::GlobalData m_global;
    std::vector<std::unique_ptr<TrovCore::CServer>> m_servers;
    TrovTest::SimProcess m_sim;
    std::string m_device;
    std::string m_net;
    uint32_t m_port = 0;
    TrovApp::CRecordingSender m_sender;
    RecordingObserver m_observer;
    std::mutex m_lanLock;
    std::vector<std::string> m_lan;  // what the local network has found
    std::unique_ptr<CMemberDiscovery> m_discovery;
};

using Events = std::vector<std::string>;

// The fixed set-up: every element of the member file is asked once, an element without "ip"
// is one failing query, a closed address yields nothing, and the daemon is told nothing.
TEST_F(DiscoveryTest, MemberFileAsksEveryAddressOnce) {
    m_global.bNoUseTrov = 1;
    StartPeers({{2, PeerSpec::kAnswers, 0, "alice"}, {3, PeerSpec::kAnswers, 0, "bob"}});
    WriteMemberFile(
        {IpElement(2), "<member name=\"no address\" />", IpElement(2), IpElement(3), IpElement(9)});
    std::vector<std::string> ips;
    ASSERT_TRUE(CMemberDiscovery::ReadMemberFile(m_home / "Member.xml", ips));
    EXPECT_EQ(ips, (std::vector<std::string>{Ip(2), "", Ip(2), Ip(3), Ip(9)}));

    AddStaleMember();
    RunPass();
    EXPECT_EQ(MemberIds(), (std::vector<std::string>{"alice", "bob"}));
    EXPECT_EQ(m_observer.Events(), (Events{"changed", "changed", "changed", "ended"}));
    EXPECT_TRUE(Records().empty());
}

// Passes that end before asking anyone: the store is emptied and stays empty, no record is
// sent, and the end is reported (not as a cancel).
TEST_F(DiscoveryTest, EarlyEndsLeaveTheStoreEmpty) {
    StartPeers({{2, PeerSpec::kAnswers, 0, "alice"}});
    StartSim();
    ASSERT_EQ(TrovTest::SimControl(m_device, "POST", "/_sim/state", "dhcp=" + Ip(2) + "\n"),
              "ok\n");
    struct Case {
        const char* name;
        int noUseTrov;
        std::string gateway;
        const char* fault;  // scripted device fault, or null
    };
    const Case cases[] = {
        {"empty gateway", 0, "", nullptr},
        {"device table fails", 0, m_device,
         "path=/goform/ZEPHRON_CGI_DHCP_TBL&action=devstatus&value=1"},
        {"no device", 0, Ip(9) + ":1", nullptr},
        {"no member file", 1, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_discovery.reset();
        m_observer.Clear();
        m_global.bNoUseTrov = c.noUseTrov;
        m_global.strGateway.Set(c.gateway);
        if (c.fault != nullptr) {
            ASSERT_TRUE(TrovTest::SimFault(m_device, c.fault));
        }
        AddStaleMember();
        RunPass();
        EXPECT_TRUE(MemberIds().empty());
        EXPECT_EQ(m_observer.Events(), (Events{"changed", "ended"}));
    }
    EXPECT_TRUE(Records().empty());
}

// The device path: the linked device's member host and the DHCP table, in that order; each
// foreign address is announced (NetAddress, then NetAddressViaGateway) before it is asked;
// this PC's own address is asked too and answers through the real handler, without records.
TEST_F(DiscoveryTest, DeviceCandidatesAreAnnouncedAndAsked) {
    TrovTest::TempDir drive;
    TrovCore::TROV_DRIVE = drive.path() + "/";
    TrovCore::CUserManager::Instance().Initialize(m_home / "User.xml");  // a new identity
    const auto user = TrovCore::CUserManager::Instance().UserSnapshot();
    ASSERT_TRUE(user && !user->GetID().empty());
    StartPeers({{100, PeerSpec::kAnswers, 0, "linked"},
                {2, PeerSpec::kAnswers, 0, "alice"},
                {1, PeerSpec::kReal, 0, ""}});
    StartSim();
    // The linked device's MAC ends in 7F NN MM: its member host is 127.N.M.100.
    char mac[16];
    int n = 0, m = 0;
    std::sscanf(m_net.c_str(), "127.%d.%d.", &n, &m);
    std::snprintf(mac, sizeof mac, "0011227F%02X%02X", n, m);
    ASSERT_EQ(TrovTest::SimControl(m_device, "POST", "/_sim/state",
                                   "mode=0\nlinked=" + std::string(mac) + "\ndhcp=" + Ip(2) +
                                       "\ndhcp=" + Ip(1) + "\ndhcp=" + Ip(2) + "\n"),
              "ok\n");
    const std::string gateway = m_device;
    m_global.nSoftwareType = 0;  // the mode query is not skipped
    m_global.strGateway.Set(gateway);
    m_global.strLocalIP.Set(Ip(1));

    RunPass();
    std::vector<std::string> ids = {"alice", "linked", user->GetID()};
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(MemberIds(), ids);
    EXPECT_EQ(Records(), (std::vector<std::string>{
                             "NetAddress " + Ip(100) + " ",
                             "NetAddressViaGateway " + Ip(100) + " " + gateway,
                             "NetAddress " + Ip(2) + " ",
                             "NetAddressViaGateway " + Ip(2) + " " + gateway,
                         }));
    EXPECT_EQ(m_observer.Events(), (Events{"changed", "changed", "changed", "changed", "ended"}));
    const auto requests = TrovTest::SimRequests(gateway);
    ASSERT_FALSE(requests.empty());
    EXPECT_NE(requests.front().find("ZEPHRON_CGI_APMODE_GET"), std::string::npos);
}

// A slow peer is waited for, a silent one ends with the query limit: one member.
TEST_F(DiscoveryTest, SlowPeerCountsSilentPeerDoesNot) {
    m_global.bNoUseTrov = 1;
    StartPeers({{2, PeerSpec::kAnswers, 500, "slow"}, {3, PeerSpec::kSilent, 0, "silent"}});
    WriteMemberFile({IpElement(3), IpElement(2)});
    RunPass();
    EXPECT_EQ(MemberIds(), (std::vector<std::string>{"slow"}));
    EXPECT_EQ(m_observer.Events(), (Events{"changed", "changed", "ended"}));
}

// Twenty candidates, asked at once: five members, ten addresses where nothing listens, five
// servers that accept and never answer (each would hold its query for the minute of the
// receive limit). The pass ends at the query limit, connect and answer together, and each
// member is reported as its answer comes, long before the end.
TEST_F(DiscoveryTest, PassEndsAtTheQueryLimitWithMembersReportedAsTheyAnswer) {
    const int64_t limitMs = 3000;
    TrovUtil::Timings().memberRequestLimitMs = limitMs;
    m_global.bNoUseTrov = 1;
    std::vector<PeerSpec> peers;
    std::vector<std::string> elements;
    for (int i = 0; i < 5; ++i) {
        peers.push_back({10 + i, PeerSpec::kAnswers, 0, "live" + std::to_string(i)});
        peers.push_back({20 + i, PeerSpec::kSilent, 0, "silent" + std::to_string(i)});
    }
    StartPeers(peers);
    for (int i = 0; i < 5; ++i) {
        // Silent ones first, so that no live member is asked before them.
        elements.push_back(IpElement(20 + i));
        elements.push_back(IpElement(30 + 2 * i));  // closed
        elements.push_back(IpElement(10 + i));
        elements.push_back(IpElement(31 + 2 * i));  // closed
    }
    WriteMemberFile(elements);

    m_observer.Mark();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Discovery().Start(5000));
    ASSERT_TRUE(Discovery().WaitUntilEnded(30000));
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
    EXPECT_GE(tookMs, limitMs) << "the silent candidates were given their whole limit";
    EXPECT_LE(tookMs, limitMs * 12 / 10) << "the pass outlived 1.2 times the query limit";

    EXPECT_EQ(MemberIds(), (std::vector<std::string>{"live0", "live1", "live2", "live3", "live4"}));
    const auto found = m_observer.FoundMembers();
    ASSERT_EQ(found.size(), 5u);
    for (const auto& f : found)
        EXPECT_LT(f.at.count(), limitMs / 2) << f.id << " was reported late";
    const Events events = m_observer.Events();
    ASSERT_EQ(events.size(), 7u);
    EXPECT_EQ(events.back(), "ended");
}

// Candidates found on the local network: those known when the pass starts are asked with
// it (no member file is needed); one found later is asked at once and joins the accept
// filter; one that leaves takes its member out of the store and the filter.
TEST_F(DiscoveryTest, LocalNetworkCandidatesComeAndGo) {
    m_global.bNoUseTrov = 1;
    StartPeers({{2, PeerSpec::kAnswers, 0, "alice"},
                {3, PeerSpec::kAnswers, 0, "bob"},
                {4, PeerSpec::kSilent, 0, "silent"}});
    {
        std::lock_guard<std::mutex> guard(m_lanLock);
        m_lan = {Ip(2)};
    }
    RunPass();
    EXPECT_EQ(MemberIds(), (std::vector<std::string>{"alice"}));
    const TrovCore::CAcceptFilter memberFilter({}, true);
    EXPECT_TRUE(memberFilter(Ip(2)));
    EXPECT_FALSE(memberFilter(Ip(3)));

    m_observer.Clear();
    Discovery().AddCandidate(Ip(3));
    Discovery().AddCandidate(Ip(4));
    EXPECT_TRUE(memberFilter(Ip(3)));
    ASSERT_TRUE(m_observer.WaitForEvents(1));
    EXPECT_EQ(MemberIds(), (std::vector<std::string>{"alice", "bob"}));
    ASSERT_EQ(m_observer.FoundMembers().size(), 1u);
    EXPECT_EQ(m_observer.FoundMembers()[0].id, "bob");
    // Found twice (a second announcement): updated, not listed twice.
    Discovery().AddCandidate(Ip(3));
    ASSERT_TRUE(m_observer.WaitForEvents(2));
    EXPECT_EQ(MemberIds(), (std::vector<std::string>{"alice", "bob"}));

    Discovery().RemoveCandidate(Ip(3));
    EXPECT_EQ(MemberIds(), (std::vector<std::string>{"alice"}));
    EXPECT_FALSE(memberFilter(Ip(3)));
    EXPECT_EQ(m_observer.Events(), (Events{"changed", "changed", "changed"}));
    // The silent candidate's query is still open: the object's end cancels it at once.
    const auto start = std::chrono::steady_clock::now();
    m_discovery.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// Stopping while the device is silent, or while a peer holds its query: the pass ends within
// the limit (the silent parts would hold it for a minute), members already added stay.
TEST_F(DiscoveryTest, StopEndsAtOnceAndKeepsAddedMembers) {
    StartPeers({{2, PeerSpec::kAnswers, 0, "alice"}, {3, PeerSpec::kSilent, 0, "silent"}});
    StartSim();
    ASSERT_TRUE(TrovTest::SimFault(m_device, "action=silent"));
    struct Case {
        const char* name;
        int noUseTrov;
        size_t eventsBeforeStop;  // "changed" events to wait for
        std::vector<std::string> members;
    };
    const Case cases[] = {
        {"device silent", 0, 1, {}},
        {"query pending", 1, 2, {"alice"}},
    };
    m_global.nSoftwareType = 1;
    m_global.strGateway.Set(m_device);
    WriteMemberFile({IpElement(2), IpElement(3)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_discovery.reset();
        m_observer.Clear();
        m_global.bNoUseTrov = c.noUseTrov;
        ASSERT_TRUE(Discovery().Start(5000));
        ASSERT_TRUE(m_observer.WaitForEvents(c.eventsBeforeStop));
        if (c.noUseTrov == 0) {
            // Stop once the device holds the request (the simulator is another process).
            for (int i = 0; i < 100 && TrovTest::SimRequests(m_device).empty(); ++i)
                ::usleep(20000);
            ASSERT_FALSE(TrovTest::SimRequests(m_device).empty());
        }
        EXPECT_TRUE(Discovery().IsRunning());
        EXPECT_TRUE(Discovery().Stop(10000));
        EXPECT_FALSE(Discovery().IsRunning());
        EXPECT_EQ(MemberIds(), c.members);
        Events expected(c.eventsBeforeStop, "changed");
        expected.push_back("ended(cancelled)");
        EXPECT_EQ(m_observer.Events(), expected);
    }
}

// A new start while a pass runs stops it first: its end comes before the new pass empties
// the store.
TEST_F(DiscoveryTest, NewStartStopsTheRunningPass) {
    m_global.bNoUseTrov = 1;
    StartPeers({{2, PeerSpec::kAnswers, 0, "alice"}, {3, PeerSpec::kSilent, 0, "silent"}});
    WriteMemberFile({IpElement(2), IpElement(3)});
    ASSERT_TRUE(Discovery().Start(5000));
    ASSERT_TRUE(m_observer.WaitForEvents(2));
    ASSERT_TRUE(Discovery().Refresh(10000));
    ASSERT_TRUE(m_observer.WaitForEvents(5));
    EXPECT_EQ(MemberIds(), (std::vector<std::string>{"alice"}));
    EXPECT_TRUE(Discovery().Stop(10000));
    EXPECT_EQ(m_observer.Events(), (Events{"changed", "changed", "ended(cancelled)", "changed",
                                           "changed", "ended(cancelled)"}));
}

}  // namespace
