// What both simulator programs do around their server: read the command line (--help, usage
// errors), bind the addresses, announce them, serve until SIGINT or SIGTERM.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/simhttp/RawHttpServer.h"

namespace TrovSim {

// One command-line option. `apply` gets the value (empty for a flag) and reports a bad value
// by returning false with a reason.
struct SimOption {
    std::string name;
    bool takesValue = false;
    std::function<bool(const std::string& value, std::string& error)> apply;
};

// Reads argv against the options. "--help" or "-h" prints the usage on standard output and
// gives exit code 0; an unknown argument, a missing or bad value, or no "--listen" at all
// prints the reason and the usage on standard error and gives 2. Returns -1 when the program
// should go on.
int ParseSimArgs(int argc, char** argv, const char* program, const char* usage,
                 const std::vector<SimOption>& options);

// Binds every address ("ip:port"), prints one line "LISTENING ip:port" per address on
// standard output (tests wait for these), then serves until a stop signal. Returns the
// program's exit code.
int ServeUntilSignalled(RawHttpServer& server, const std::vector<std::string>& listens,
                        const char* program);

}  // namespace TrovSim
