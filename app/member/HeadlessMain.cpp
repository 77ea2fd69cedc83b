// The headless member: start-up, wait for a stop signal, shutdown.
#include "app/member/HeadlessMain.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/member/MemberHost.h"
#include "util/config/HomeFolder.h"
#include "util/log/Logger.h"
#include "util/text/TextCatalogue.h"

namespace TrovApp {

int RunHeadlessMember(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) != "--headless")
            args.emplace_back(argv[i]);
    }
    MemberOverrides overrides;
    std::string error;
    if (!ParseMemberArgs(args, overrides, error)) {
        fprintf(stderr, "quillora: %s\n", error.c_str());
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
