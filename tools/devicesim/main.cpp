// quillora-devicesim: a stand-in for the device's web server, for tests and demos. Speaks
// every CGI request the program sends, as strictly as the device (bodies outside a request's
// form are refused), keeps the device's state, checks Basic authentication, records the raw
// requests and misbehaves when told to.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/devicesim/DeviceState.h"
#include "tools/simhttp/SimMain.h"

namespace {

constexpr const char* kProgram = "quillora-devicesim";
constexpr const char* kUsage =
    "usage: quillora-devicesim --listen ADDRESS:PORT [--listen ...] [options]\n"
    "Answers the device's CGI requests under /goform/ZEPHRON_CGI_ over HTTP.\n"
    "  --listen ADDRESS:PORT  IPv4 address to serve on (repeatable; port 0 picks a free\n"
    "                         port); each bound address is printed as 'LISTENING ip:port'\n"
    "  --state FILE           initial state, key=value lines (see docs/device-interface.md)\n"
    "  --user NAME            account the requests must authenticate as (default guest)\n"
    "  --password TEXT        its password (default the device's shipped password)\n"
    "  --request-log FILE     append every raw request to FILE, and the reason after each\n"
    "                         refused one\n"
    "  --control              enable the /_sim/ control paths: state, fault, faults/clear,\n"
    "                         requests, requests/clear\n"
    "  -h, --help             show this text\n"
    "Stops on SIGINT or SIGTERM. Exit codes: 0 stopped, 1 cannot listen, 2 usage error.";

// Reads the whole file and hands it to DeviceState::Apply in one text, so a list key in the file
// replaces the default list once and then appends. A file that fails to open leaves the stream
// failed, which the check after the copy catches before Apply is called.
bool ReadState(TrovSim::DeviceState& state, const std::string& path, std::string& error) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) {
        error = "cannot be read";
        return false;
    }
    return state.Apply(text.str(), error);
}

}  // namespace

int main(int argc, char** argv) {
    TrovSim::DeviceState state;
    std::vector<std::string> listens;
    std::string logPath;
    bool control = false;
    // Each entry gives the option, whether it takes a value, and a handler that may fill the error
    // and return false to refuse it. Handlers run as their options are parsed, so the state file
    // and the account settings act on the same DeviceState in command-line order.
    const int parsed = TrovSim::ParseSimArgs(
        argc, argv, kProgram, kUsage,
        {{"--listen", true,
          [&](const std::string& v, std::string&) {
              listens.push_back(v);
              return true;
          }},
         {"--state", true,
          [&](const std::string& v, std::string& e) { return ReadState(state, v, e); }},
         {"--user", true,
          [&](const std::string& v, std::string&) {
              state.SetUser(v);
              return true;
          }},
         {"--password", true,
          [&](const std::string& v, std::string&) {
              state.SetPassword(v);
              return true;
          }},
         {"--request-log", true,
          [&](const std::string& v, std::string&) {
              logPath = v;
              return true;
          }},
         {"--control", false, [&](const std::string&, std::string&) {
              control = true;
              return true;
          }}});
    // A non-negative result is the exit code to stop with (help or a usage error); a negative one
    // means the options were all accepted.
    if (parsed >= 0)
        return parsed;
    // The handlers hold the state by reference; it is declared before the server, so it is
    // destroyed after it and outlives every request the server answers.
    TrovSim::RawHttpServer server([&state](const TrovSim::RawRequest& r, const TrovSim::Fault* f) {
        return state.Handle(r, f);
    });
    if (!logPath.empty())
        server.SetRequestLog(logPath);
    // Without --control the /_sim/ paths are never wired in, so the state cannot be changed while
    // the simulator runs.
    if (control) {
        server.EnableControl([&state](const TrovSim::RawRequest& r) { return state.Control(r); });
    }
    return TrovSim::ServeUntilSignalled(server, listens, kProgram);
}
