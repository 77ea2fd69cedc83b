// members: who answers member discovery, as this PC's member would find them: one pass of
// CMemberDiscovery in the client session (candidates from the device, or in the fixed set-up
// from the home folder's "Member.xml"; every candidate asked at once for its member
// information), then each member's address, id, name and online state. In the fixed set-up
// the candidates that did not answer are listed too. Nothing is sent to the companion
// daemon.
#include <algorithm>
#include <condition_variable>
#include <mutex>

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

// The end of the pass, or a stop signal, wakes the waiting subcommand.
class CPassWaiter : public TrovApp::ISessionObserver {
public:
    void OnDiscoveryEnded(bool /*cancelled*/) override { Set(m_bEnded); }
    void Interrupt() { Set(m_bInterrupted); }
    // True when the pass ended; false after a stop signal.
    bool Wait() {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait(guard, [this] { return m_bEnded || m_bInterrupted; });
        return m_bEnded && !m_bInterrupted;
    }

private:
    void Set(bool& flag) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            flag = true;
        }
        m_changed.notify_all();
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_bEnded = false;
    bool m_bInterrupted = false;
};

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

}  // namespace

int CmdMembers(CliContext& ctx, std::vector<std::string>& args) {
    if (!args.empty() && (args[0] == "add" || args[0] == "remove"))
        return CmdMemberAddress(ctx, args);  // MemberAddressCommand.cpp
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

    CPassWaiter waiter;
    TrovApp::DiscoverySetup setup;
    setup.global = &global;
    setup.memberFile = session.Home() + "Member.xml";
    setup.port = ctx.port;
    setup.observer = &waiter;
    TrovApp::CMemberDiscovery discovery(setup);
    bool ended = false;
    {
        CInterrupt::CCancelScope onSignal([&waiter] { waiter.Interrupt(); });
        if (!discovery.Start(static_cast<uint32_t>(TrovUtil::Timings().discoveryStopLimitMs)))
            return Fail(ctx, "members: discovery could not be started", EXIT_FAILED);
        ended = waiter.Wait();
    }
    if (!ended) {
        discovery.Stop(static_cast<uint32_t>(TrovUtil::Timings().discoveryStopLimitMs));
        return Fail(ctx, "members: interrupted", CInterrupt::ExitCode());
    }

    std::vector<TrovCore::CMember> members;
    TrovCore::CMemberManager::Instance().GetAllMembers(members);
    std::vector<Row> rows;
    for (const TrovCore::CMember& m : members) {
        rows.push_back(Row{m.GetIP(), m.GetID(), m.GetName(), true, m.GetOnlineStatus() != 0,
                           m.GetSoftType(), m.GetSignalScale()});
    }
    // The fixed set-up's candidates that did not answer.
    std::vector<std::string> candidates;
    if (global.bNoUseTrov &&
        TrovApp::CMemberDiscovery::ReadMemberFile(setup.memberFile, candidates)) {
        for (const std::string& ip : candidates) {
            const bool listed =
                std::any_of(rows.begin(), rows.end(), [&](const Row& r) { return r.ip == ip; });
            if (!ip.empty() && !listed)
                rows.push_back(Row{ip, "", "", false, false, 0, 0});
        }
    }

    CJson j;
    j.BeginObject().Field("ok", true).Key("members").BeginArray();
    std::string human = Pad("ADDRESS", 17) + Pad("STATE", 11) + Pad("ID", 12) + "NAME\n";
    for (const Row& r : rows) {
        const char* state = !r.answered ? "no answer" : (r.online ? "online" : "offline");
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
        human += Pad(r.ip, 17) + Pad(state, 11) + Pad(r.id, 12) + r.name + "\n";
    }
    j.EndArray().EndObject();
    Emit(ctx, j, rows.empty() ? std::string("no members found\n") : human);
    return EXIT_OK;
}

}  // namespace TrovCli
