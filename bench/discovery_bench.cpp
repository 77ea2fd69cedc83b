// How long a member-discovery pass takes, as a ratio to the member-query limit: the real
// CMemberDiscovery in the fixed set-up over the candidates of a member file, against real peer
// servers on loopback (127.0.88.x, one port). Cases, each run ROUNDS times:
//
//   mixed 20    5 members, 10 addresses where nothing listens, 5 servers that accept and
//               never answer (the set: the silent ones hold their queries to the limit)
//   live 20     20 members (the pass ends when the last has answered)
//   silent 20   20 servers that accept and never answer
//
// Printed per case: the pass (start to "discovery ended") over the limit, median and max; and
// the time to each member's report over the limit (first and last member, medians). The
// figures are ratios to the limit measured in the same run; the limit is a timer, so the
// ratio says how far past it a pass runs, and how early members are shown.
//
//   discovery_bench [ROUNDS] [LIMIT_MS]     (defaults 5 and 2000)
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/discovery/MemberDiscovery.h"
#include "app/session/SessionObserver.h"
#include "core/protocol/PacketData.h"
#include "core/protocol/SharedRecords.h"
#include "core/server/CommandHandler.h"
#include "core/server/Server.h"
#include "core/store/MemberManager.h"
#include "shared/GlobalData.h"
#include "util/config/HomeFolder.h"
#include "util/config/Timing.h"
#include "util/log/Logger.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string kNet = "127.0.88.";

std::string MemberText(const std::string& id, const std::string& ip) {
    return "<?xml version=\"1.0\" ?><member id=\"" + id + "\" ip=\"" + ip + "\" name=\"" + id +
           "\" online=\"1\" soft_type=\"1\" disk_total_size=\"0\" disk_free_size=\"0\" "
           "signal_scale=\"3\" tab_color=\"2\" data_recv_path=\"/r\" trov_drive_path=\"/d\" />";
}

// Answers the member query at once, or (silent) only when its server stops.
class InfoHandler : public TrovCore::CCommandHandler {
public:
    InfoHandler(std::string text, bool silent) : m_text(std::move(text)), m_bSilent(silent) {
        m_byCmd = TrovCore::CMD_GET_MEMBER_INFO;
    }

protected:
    void OnRequest() override {
        if (m_bSilent && m_pStop != nullptr) {
            pollfd p{m_pStop->WaitFd(), POLLIN, 0};
            while (!StopRequested())
                ::poll(&p, 1, -1);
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
    bool m_bSilent;
};

class Observer : public TrovApp::ISessionObserver {
public:
    void Reset() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_found.clear();
        m_ended = false;
        m_start = Clock::now();
    }
    void OnMemberFound(const TrovCore::CMember&) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_found.push_back(std::chrono::duration<double, std::milli>(Clock::now() - m_start).count());
    }
    void OnDiscoveryEnded(bool) override {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_ended = true;
            m_endMs = std::chrono::duration<double, std::milli>(Clock::now() - m_start).count();
        }
        m_cv.notify_all();
    }
    // The pass's length and the member report times, in ms.
    double Wait(std::vector<double>& found) {
        std::unique_lock<std::mutex> guard(m_lock);
        m_cv.wait(guard, [this] { return m_ended; });
        found = m_found;
        return m_endMs;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<double> m_found;
    bool m_ended = false;
    double m_endMs = 0;
    Clock::time_point m_start;
};

struct Peer {
    int host;
    enum { kLive, kSilent, kClosed } kind;
};

double Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int limitMs = argc > 2 ? std::max(100, std::atoi(argv[2])) : 2000;
    TrovUtil::Logger::logLev = -1;

    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("discovery_bench." + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    TrovUtil::SetHomeFolder(home.string());
    TrovUtil::Timing& timing = TrovUtil::Timings();
    timing.memberRequestLimitMs = limitMs;
    timing.memberCancelWaitMs = limitMs;
    timing.socketRecvLimitMs = 60000;  // what the limit must cut short

    TrovGlobal::GlobalData global;
    global.bNoUseTrov = 1;
    Observer observer;

    struct Case {
        const char* name;
        std::vector<Peer> peers;
    };
    std::vector<Case> cases(3);
    cases[0].name = "mixed 20";
    cases[1].name = "live 20";
    cases[2].name = "silent 20";
    for (int i = 0; i < 5; ++i) {
        cases[0].peers.push_back({20 + i, Peer::kSilent});
        cases[0].peers.push_back({40 + 2 * i, Peer::kClosed});
        cases[0].peers.push_back({10 + i, Peer::kLive});
        cases[0].peers.push_back({41 + 2 * i, Peer::kClosed});
    }
    for (int i = 0; i < 20; ++i) {
        cases[1].peers.push_back({100 + i, Peer::kLive});
        cases[2].peers.push_back({150 + i, Peer::kSilent});
    }

    printf("member-query limit %d ms, %d rounds per case\n\n", limitMs, rounds);
    printf("%-10s %12s %12s %18s %18s\n", "case", "pass/limit", "max", "first member/limit",
           "last member/limit");
    uint32_t port = 0;
    for (const Case& c : cases) {
        std::vector<std::unique_ptr<TrovCore::CServer>> servers;
        std::string file = "<?xml version=\"1.0\"?>\n";
        for (const Peer& p : c.peers) {
            const std::string ip = kNet + std::to_string(p.host);
            file += "<member ip=\"" + ip + "\" />\n";
            if (p.kind == Peer::kClosed)
                continue;
            const std::string text = MemberText("m" + std::to_string(p.host), ip);
            const bool silent = p.kind == Peer::kSilent;
            auto server = std::make_unique<TrovCore::CServer>();
            Socket::CSocketServer::CreateHandlerFn factory =
                [text, silent](const uint8_t* packet, uint32_t size,
                               const Socket::PeerInfo& peer) -> Socket::CSocketServer::CHandler* {
                if (size < 8 || packet[2] != TrovCore::CMD_GET_MEMBER_INFO)
                    return nullptr;
                auto* h = new InfoHandler(text, silent);
                h->SetPeer(peer);
                return h;
            };
            if (!server->Initialize(ip, port, [](const std::string&) { return true; }, factory)) {
                fprintf(stderr, "no server on %s:%u\n", ip.c_str(), port);
                return 1;
            }
            port = server->GetBoundPort();
            servers.push_back(std::move(server));
        }
        std::ofstream(home / "Member.xml") << file;

        std::vector<double> pass, first, last;
        for (int r = 0; r < rounds; ++r) {
            TrovApp::DiscoverySetup setup;
            setup.global = &global;
            setup.memberFile = (home / "Member.xml").string();
            setup.port = port;
            setup.observer = &observer;
            TrovApp::CMemberDiscovery discovery(setup);
            observer.Reset();
            discovery.Start(5000);
            std::vector<double> found;
            pass.push_back(observer.Wait(found) / limitMs);
            discovery.WaitUntilEnded(60000);
            if (!found.empty()) {
                first.push_back(*std::min_element(found.begin(), found.end()) / limitMs);
                last.push_back(*std::max_element(found.begin(), found.end()) / limitMs);
            }
        }
        printf("%-10s %12.3f %12.3f %18.3f %18.3f\n", c.name, Median(pass),
               *std::max_element(pass.begin(), pass.end()), Median(first), Median(last));
        for (auto& s : servers)
            s->Finish(1000);
    }
    std::filesystem::remove_all(home);
    return 0;
}
