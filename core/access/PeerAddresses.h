// The two addresses that decide how this PC meets its peers: the address of its loopback
// server (where its own program reaches it; "127.0.0.1" unless a test with several members
// in one network namespace sets another), and its address on the device network, which
// commands to other members bind as their source so that no member ever sees this PC as a
// loopback address. Both belong to the calling thread's member (core/context/CoreContext.h).
#pragma once

#include <string>

namespace TrovCore {

void SetLoopbackServerAddress(const std::string& ip);
std::string GetLoopbackServerAddress();

// "" (the default) leaves the source to the routing table.
void SetCommandSourceAddress(const std::string& ip);
std::string GetCommandSourceAddress();

// The source a command to 'target' binds: the device-network address, except for this PC's
// own server (the loopback server and 127.0.0.1), and for other loopback targets unless the
// device-network address is itself a loopback address (several members in one network
// namespace), which keep the kernel's choice.
std::string SourceAddressFor(const std::string& target);

// True for an IPv4 text in 127.0.0.0/8.
bool IsLoopbackAddress(const std::string& ip);

}  // namespace TrovCore
