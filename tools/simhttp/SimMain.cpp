// Binding, announcing and serving for the simulator programs.
#include "tools/simhttp/SimMain.h"

#include <csignal>
#include <cstdio>

namespace TrovSim {

namespace {
RawHttpServer* g_server = nullptr;

void OnSignal(int) {
    if (g_server != nullptr)
        g_server->Stop();
}
}  // namespace

int ServeUntilSignalled(RawHttpServer& server, const std::vector<std::string>& listens,
                        const char* program) {
    if (listens.empty()) {
        std::fprintf(stderr, "%s: give at least one --listen ADDRESS:PORT\n", program);
        return 2;
    }
    for (const std::string& address : listens) {
        std::string error;
        if (!server.Listen(address, error)) {
            std::fprintf(stderr, "%s: %s\n", program, error.c_str());
            return 1;
        }
    }
    for (const std::string& bound : server.Bound())
        std::printf("LISTENING %s\n", bound.c_str());
    std::fflush(stdout);
    g_server = &server;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    server.Run();
    g_server = nullptr;
    return 0;
}

}  // namespace TrovSim
