// The headless member: start-up, wait for a stop signal, shutdown.
#include "app/member/HeadlessMain.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/member/MemberHost.h"
#include "app/member/SingleInstance.h"
#include "util/config/BuildInfo.h"
#include "util/config/HomeFolder.h"
#include "util/log/Logger.h"
#include "util/text/TextCatalogue.h"

namespace TrovApp {

const char* const kProgramUsage =
    "usage: quillora [--home DIR]\n"
    "       quillora --headless [--home DIR] [--local-ip A] [--loopback-ip A] [--port N]\n"
    "       quillora --help | --version\n";

void PrintProgramHelp(FILE* out) {
    fprintf(out,
            "%s\n"
            "Without --headless the program resolves its folders, loads its texts and reports\n"
            "them. With --headless it runs a member without windows: the fixed set-up from\n"
            "Misc.ini in the home folder, both peer servers, member discovery from Member.xml;\n"
            "it serves until SIGINT or SIGTERM (SIGHUP runs member discovery again).\n\n"
            "Options:\n"
            "  --home DIR       the home folder (also --home=DIR; else $QUILLORA_HOME, else\n"
            "                   ${XDG_DATA_HOME:-$HOME/.local/share}/quillora)\n"
            "  --headless       run a member without windows\n"
            "  --local-ip A     (headless) this PC's member address; overrides LOCAL_IP\n"
            "  --loopback-ip A  (headless) the loopback server's address; overrides\n"
            "                   LOOPBACK_SERVER_IP (default 127.0.0.1)\n"
            "  --port N         (headless) the peer port; overrides PEER_PORT (default 10101)\n"
            "  --help, -h       this text\n"
            "  --version        the program's version\n\n"
            "One instance runs per home folder: a second start on the same home asks the\n"
            "running one to show itself and ends.\n\n"
            "Exit codes: 0 success or clean shutdown, 1 bad arguments, 2 start-up failed,\n"
            "3 another instance runs on this home folder (it was asked to show itself).\n"
            "The settings keys and the command-line client: docs/headless.md.\n",
            kProgramUsage);
}

bool IsHelpArg(const char* arg) {
    return std::string(arg) == "--help" || std::string(arg) == "-h";
}

int ClaimHomeFolder(CSingleInstance& instance, const std::string& home,
                    std::function<void()> onShow) {
    const CSingleInstance::Outcome claim = instance.Claim(home, std::move(onShow));
    const std::string pid =
        claim.holderPid > 0 ? " (process " + std::to_string(claim.holderPid) + ")" : "";
    switch (claim.result) {
        case CSingleInstance::Result::Claimed:
            return 0;
        case CSingleInstance::Result::AskedToShow:
            fprintf(stderr,
                    "quillora: another instance%s runs on the home folder %s; it was asked to show "
                    "itself\n",
                    pid.c_str(), home.c_str());
            return kExitAnotherInstance;
        case CSingleInstance::Result::NotReached:
            fprintf(
                stderr,
                "quillora: another instance%s runs on the home folder %s; it could not be asked "
                "to show itself: %s\n",
                pid.c_str(), home.c_str(), claim.text.c_str());
            return kExitAnotherInstance;
        case CSingleInstance::Result::Failed:
            break;
    }
    fprintf(stderr, "quillora: %s\n", claim.text.c_str());
    return 2;
}

int RunHeadlessMember(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (IsHelpArg(argv[i])) {
            PrintProgramHelp(stdout);
            return 0;
        }
        if (std::string(argv[i]) == "--version") {
            printf("quillora %s\n", QUILLORA_VERSION);
            return 0;
        }
        if (std::string(argv[i]) != "--headless")
            args.emplace_back(argv[i]);
    }
    MemberOverrides overrides;
    std::string error;
    if (!ParseMemberArgs(args, overrides, error)) {
        fprintf(stderr, "quillora: %s\n%s", error.c_str(), kProgramUsage);
        return 1;
    }
    TrovUtil::SetHomeFolder(TrovUtil::ResolveHomeFolder(argc, argv));
    if (!TrovUtil::CTextCatalogue::Instance().LoadDefault(&error)) {
        fprintf(stderr, "quillora: %s\n", error.c_str());
        return 2;
    }

    // Every thread started from here on inherits the blocked stop signals; this thread takes
    // them with sigwait, so the shutdown runs in order on the main thread.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);  // asks for a new pass of member discovery
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // One member per home folder; claimed after the signals are blocked, so that the
    // listener thread never takes a stop signal.
    CSingleInstance instance;
    if (const int code = ClaimHomeFolder(instance, TrovUtil::HomeFolder(), [] {
            TROV_LOG_INFO("another start asked this member to show itself");
            printf("quillora: another start asked this member to show itself\n");
            fflush(stdout);
        }))
        return code;

    CMemberHost host;
    if (!host.Start(overrides, error)) {
        fprintf(stderr, "quillora: %s\n", error.c_str());
        return 2;
    }
    const MemberSettings& s = host.Settings();
    if (host.MemberAddress().empty())
        printf("quillora: member ready on %s:%u (no LOCAL_IP: loopback server only)\n",
               s.loopbackIp.c_str(), s.port);
    else
        printf("quillora: member ready on %s:%u and %s:%u\n", host.MemberAddress().c_str(), s.port,
               s.loopbackIp.c_str(), s.port);
    printf("quillora: home %s, receive folder %s\n", TrovUtil::HomeFolder().c_str(),
           host.ReceiveFolder().c_str());
    fflush(stdout);

    int sig = 0;
    while (sigwait(&stopSignals, &sig) == 0 && sig == SIGHUP)
        host.RefreshMembers();
    TROV_LOG_INFO("signal %d: shutting down", sig);
    host.Shutdown();
    printf("quillora: member stopped\n");
    fflush(stdout);
    return 0;
}

}  // namespace TrovApp
