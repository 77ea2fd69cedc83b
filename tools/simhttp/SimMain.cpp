// The command line, binding, announcing and serving for the simulator programs.
#include "tools/simhttp/SimMain.h"

#include <csignal>
#include <cstdio>

namespace TrovSim {

namespace {
// Set by ServeUntilSignalled just before Run and reset to null after it, so the signal handler
// reaches the server only while it is serving.
RawHttpServer* g_server = nullptr;

// Only sets the server's stop flag; Run sees the flag and returns, so the handler does no other
// work inside the signal.
void OnSignal(int) {
    if (g_server != nullptr)
        g_server->Stop();
}

// Exit code 2 marks a usage error; the reason comes first and then the usage text, both on
// standard error.
int UsageError(const char* program, const char* usage, const std::string& reason) {
    std::fprintf(stderr, "%s: %s\n%s\n", program, reason.c_str(), usage);
    return 2;
}
}  // namespace

int ParseSimArgs(int argc, char** argv, const char* program, const char* usage,
                 const std::vector<SimOption>& options) {
    bool listen = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::printf("%s\n", usage);
            return 0;
        }
        const SimOption* option = nullptr;
        // The loop goes through every option without breaking, so if two options share a name the
        // last one is used.
        for (const SimOption& o : options) {
            if (o.name == arg)
                option = &o;
        }
        if (option == nullptr)
            return UsageError(program, usage, "unknown argument " + arg);
        std::string value;
        if (option->takesValue) {
            if (i + 1 >= argc)
                return UsageError(program, usage, arg + " needs a value");
            // Moving i past the value means the value is never read as an option itself.
            value = argv[++i];
        }
        std::string error;
        if (!option->apply(value, error))
            return UsageError(program, usage, arg + ": " + error);
        // This is only reached after apply succeeded, and "--listen" is accepted only when the
        // caller lists it among the options.
        listen = listen || arg == "--listen";
    }
    if (!listen)
        return UsageError(program, usage, "give at least one --listen ADDRESS:PORT");
    // -1 cannot be confused with the exit codes above (0 and 2), so callers test for a result of 0
    // or more to exit.
    return -1;
}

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
    // The flush lets a test reading a pipe see the LISTENING lines before Run blocks.
    std::fflush(stdout);
    g_server = &server;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // With SIGPIPE ignored, a write to a closed peer fails with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    server.Run();
    g_server = nullptr;
    return 0;
}

}  // namespace TrovSim
