// members: who answers member discovery, as this PC's member would find them: one pass of
// CMemberDiscovery in the client session (candidates from the device, or in the fixed set-up
// from the home folder's "Member.xml" and the members DNS-SD finds on the local network;
// every candidate asked at once, each within the --timeout limit). Each member is printed as
// its answer comes (address, state, id, name; or one JSON object each); then, in the fixed
// set-up, the candidates that did not answer. --wait prints the whole list at the end
// instead, in the member store's order. Nothing is sent to the companion daemon.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>

#include "app/discovery/LanPresence.h"
#include "app/discovery/MemberDiscovery.h"
#include "app/session/Session.h"
#include "app/session/SessionObserver.h"
#include "core/store/MemberManager.h"
#include "net/device/TrovNetApi.h"
#include "net/http/CancelToken.h"
#include "tools/cli/Interrupt.h"
#include "tools/cli/Subcommands.h"

namespace TrovCli {

namespace {

// How long the client browses the local network before the pass (DNS-SD answers come within
// about a second).
constexpr uint32_t kLanSettleMs = 2000;

struct Row {
    std::string ip, id, name;
    bool answered = false;
    bool online = false;
    uint32_t softType = 0;
    uint32_t signal = 0;
};

std::string Pad(const std::string& text, size_t width) {
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

std::string HumanHeader() {
    return Pad("ADDRESS", 17) + Pad("STATE", 11) + Pad("ID", 12) + "NAME\n";
}

std::string HumanLine(const Row& r) {
    const char* state = !r.answered ? "no answer" : (r.online ? "online" : "offline");
    return Pad(r.ip, 17) + Pad(state, 11) + Pad(r.id, 12) + r.name + "\n";
}

void JsonRow(CJson& j, const Row& r) {
    j.BeginObject().Field("ip", r.ip).Field("answered", r.answered);
    if (r.answered) {
        j.Field("id", r.id)
            .Field("name", r.name)
            .Field("online", r.online)
            .Field("soft_type", static_cast<uint64_t>(r.softType))
            .Field("signal_scale", static_cast<uint64_t>(r.signal));
    } else {
        j.Field("online", false);
    }
    j.EndObject();
}

Row RowOf(const TrovCore::CMember& m) {
    return Row{m.GetIP(), m.GetID(), m.GetName(), true, m.GetOnlineStatus() != 0,
               m.GetSoftType(), m.GetSignalScale()};
}

// Hears the pass: prints each member as it answers (unless the whole list waits for the
// end), and wakes the subcommand at the end of the pass or on a stop signal.
class CPassPrinter : public TrovApp::ISessionObserver {
public:
    CPassPrinter(const CliContext& ctx, bool stream) : m_ctx(ctx), m_bStream(stream) {}

    void OnMemberFound(const TrovCore::CMember& member) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_answered.insert(member.GetIP());
        if (m_bStream)
            PrintLocked(RowOf(member));
    }
    void OnDiscoveryEnded(bool /*cancelled*/) override { Set(m_bEnded); }
    void Interrupt() { Set(m_bInterrupted); }
    // True when the pass ended; false after a stop signal.
    bool Wait() {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait(guard, [this] { return m_bEnded || m_bInterrupted; });
        return m_bEnded && !m_bInterrupted;
    }
    void Print(const Row& row) {
        std::lock_guard<std::mutex> guard(m_lock);
        PrintLocked(row);
    }
    bool Answered(const std::string& ip) {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_answered.count(ip) != 0;
    }
    size_t Printed() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_nPrinted;
    }

private:
    void PrintLocked(const Row& row) {
        if (m_ctx.json) {
            CJson j;
            JsonRow(j, row);
            printf("%s\n", j.Text().c_str());
        } else {
            if (m_nPrinted == 0)
                fputs(HumanHeader().c_str(), stdout);
            fputs(HumanLine(row).c_str(), stdout);
        }
        fflush(stdout);
        ++m_nPrinted;
    }
    void Set(bool& flag) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            flag = true;
        }
        m_changed.notify_all();
    }
    const CliContext& m_ctx;
    const bool m_bStream;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::set<std::string> m_answered;
    size_t m_nPrinted = 0;
    bool m_bEnded = false;
    bool m_bInterrupted = false;
};

// One pass and its listing.
int ListMembers(CliContext& ctx, std::vector<std::string>& args) {
    const bool wait = TakeFlag(args, "--wait");
    int rc = 0;
    if (!NoUnknownOptions(ctx, args, rc))
        return rc;
    if (!args.empty())
        return Usage(ctx, "members takes no arguments");
    TrovApp::CSession& session = *ctx.session;
    TrovGlobal::GlobalData& global = session.Global();

    // The device's set-up: the device's address first, as the member's start-up finds it.
    if (!global.bNoUseTrov) {
        TrovNet::CCancelToken token;
        CInterrupt::CCancelScope onSignal([&token] { token.Cancel(); });
        TrovNet::CCancelScope cancellable(token);
        std::string gateway, localIp;
        if (!TrovNet::CTrovNetApi::GetGateway(gateway, localIp) || gateway.empty()) {
            if (ctx.Interrupted())
                return Fail(ctx, "members: interrupted", CInterrupt::ExitCode());
            return Fail(ctx, "members: the device was not found on this PC's networks", EXIT_COMM);
        }
        global.strGateway.Set(gateway);
        if (global.strLocalIP.Value().empty())
            global.strLocalIP.Set(localIp);
    }

    CPassPrinter printer(ctx, !wait);
    TrovApp::DiscoverySetup setup;
    setup.global = &global;
    setup.memberFile = session.Home() + "Member.xml";
    setup.port = ctx.port;
    setup.observer = &printer;
    // The fixed set-up: the members announced on the local network are candidates too (the
    // client browses; it announces nothing).
    auto lan = std::make_shared<TrovApp::CLanPresence>();
    if (global.bNoUseTrov && TrovApp::CLanPresence::Enabled(session.Home() + "Misc.ini") &&
        lan->Start(global.strLocalIP.Value(), false, "", "", ctx.port, nullptr)) {
        lan->WaitSettled(kLanSettleMs);
        setup.lanCandidates = [lan] { return lan->Candidates(); };
    }
    TrovApp::CMemberDiscovery discovery(setup);
    bool ended = false;
    {
        CInterrupt::CCancelScope onSignal([&printer] { printer.Interrupt(); });
        if (!discovery.Start(static_cast<uint32_t>(TrovUtil::Timings().discoveryStopLimitMs)))
            return Fail(ctx, "members: discovery could not be started", EXIT_FAILED);
        ended = printer.Wait();
    }
    if (!ended) {
        discovery.Stop(static_cast<uint32_t>(TrovUtil::Timings().discoveryStopLimitMs));
        return Fail(ctx, "members: interrupted", CInterrupt::ExitCode());
    }

    std::vector<Row> rows;
    if (wait) {
        std::vector<TrovCore::CMember> members;
        TrovCore::CMemberManager::Instance().GetAllMembers(members);
        for (const TrovCore::CMember& m : members)
            rows.push_back(RowOf(m));
    }
    // The fixed set-up's candidates that did not answer.
    std::vector<Row> silent;
    if (global.bNoUseTrov) {
        std::vector<std::string> candidates;
        TrovApp::CMemberDiscovery::ReadMemberFile(setup.memberFile, candidates);
        const std::vector<std::string> found = lan->Candidates();
        candidates.insert(candidates.end(), found.begin(), found.end());
        std::set<std::string> listed;
        for (const std::string& ip : candidates) {
            if (!ip.empty() && !printer.Answered(ip) && listed.insert(ip).second)
                silent.push_back(Row{ip, "", "", false, false, 0, 0});
        }
    }
    lan->Stop();

    if (!wait) {
        for (const Row& r : silent)
            printer.Print(r);
        if (printer.Printed() == 0 && !ctx.json)
            fputs("no members found\n", stdout);
        return EXIT_OK;
    }
    rows.insert(rows.end(), silent.begin(), silent.end());
    CJson j;
    j.BeginObject().Field("ok", true).Key("members").BeginArray();
    std::string human = HumanHeader();
    for (const Row& r : rows) {
        JsonRow(j, r);
        human += HumanLine(r);
    }
    j.EndArray().EndObject();
    Emit(ctx, j, rows.empty() ? std::string("no members found\n") : human);
    return EXIT_OK;
}

}  // namespace

int CmdMembers(CliContext& ctx, std::vector<std::string>& args) {
    if (!args.empty() && (args[0] == "add" || args[0] == "remove"))
        return CmdMemberAddress(ctx, args);  // MemberAddressCommand.cpp
    return ListMembers(ctx, args);
}

}  // namespace TrovCli
