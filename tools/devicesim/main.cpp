// quillora-devicesim: a stand-in for the device's web server, for tests and demos. Speaks
// every CGI request the program sends, keeps the device's state, checks Basic
// authentication, records the raw requests and misbehaves when told to.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/devicesim/DeviceState.h"
#include "tools/simhttp/SimMain.h"

namespace {

void Usage() {
    std::puts(
        "usage: quillora-devicesim --listen ADDRESS:PORT [--listen ...] [options]\n"
        "  --state FILE        initial state, key=value lines (see docs/device-interface.md)\n"
        "  --user NAME         account the requests must authenticate as (default guest)\n"
        "  --password TEXT     its password (default the device's shipped password)\n"
        "  --request-log FILE  append every raw request to FILE\n"
        "  --control           enable the /_sim/ control paths (state, faults, requests)\n"
        "Port 0 picks a free port; the bound addresses are printed as 'LISTENING ip:port'.");
}

}  // namespace

int main(int argc, char** argv) {
    TrovSim::DeviceState state;
    std::vector<std::string> listens;
    std::string logPath;
    bool control = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--listen" && hasValue) {
            listens.push_back(argv[++i]);
        } else if (arg == "--state" && hasValue) {
            std::ifstream in(argv[++i]);
            std::stringstream text;
            text << in.rdbuf();
            std::string error;
            if (!in || !state.Apply(text.str(), error)) {
                std::fprintf(stderr, "quillora-devicesim: state file %s: %s\n", argv[i],
                             in ? error.c_str() : "cannot be read");
                return 2;
            }
        } else if (arg == "--user" && hasValue) {
            state.SetUser(argv[++i]);
        } else if (arg == "--password" && hasValue) {
            state.SetPassword(argv[++i]);
        } else if (arg == "--request-log" && hasValue) {
            logPath = argv[++i];
        } else if (arg == "--control") {
            control = true;
        } else if (arg == "--help" || arg == "-h") {
            Usage();
            return 0;
        } else {
            std::fprintf(stderr, "quillora-devicesim: unknown argument %s\n", arg.c_str());
            Usage();
            return 2;
        }
    }
    TrovSim::RawHttpServer server([&state](const TrovSim::RawRequest& r, const TrovSim::Fault* f) {
        return state.Handle(r, f);
    });
    if (!logPath.empty())
        server.SetRequestLog(logPath);
    if (control) {
        server.EnableControl([&state](const TrovSim::RawRequest& r) { return state.Control(r); });
    }
    return TrovSim::ServeUntilSignalled(server, listens, "quillora-devicesim");
}
