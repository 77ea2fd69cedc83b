// Pieces of the Linux adapter source that are plain text work, open to tests.
#pragma once

#include <map>
#include <string>

namespace TrovNet::LinuxAdapters {

// Default-route gateways per interface from the text of /proc/net/route (dotted text). Of
// several default routes through one interface the one with the lowest metric counts.
std::map<std::string, std::string> DefaultGateways(const std::string& routeTable);

}  // namespace TrovNet::LinuxAdapters
