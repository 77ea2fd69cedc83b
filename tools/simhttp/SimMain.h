// What both simulator programs do around their server: bind the addresses, announce them,
// serve until SIGINT or SIGTERM.
#pragma once

#include <string>
#include <vector>

#include "tools/simhttp/RawHttpServer.h"

namespace TrovSim {

// Binds every address ("ip:port"), prints one line "LISTENING ip:port" per address on
// standard output (tests wait for these), then serves until a stop signal. Returns the
// program's exit code.
int ServeUntilSignalled(RawHttpServer& server, const std::vector<std::string>& listens,
                        const char* program);

}  // namespace TrovSim
