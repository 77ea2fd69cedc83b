// Process-wide peer addresses, kept as snapshots.
#include "core/access/PeerAddresses.h"

#include <arpa/inet.h>

#include "shared/Constants.h"
#include "shared/Snapshot.h"

namespace TrovCore {

namespace {
TrovGlobal::CSnapshot<std::string>& LoopbackAddress() {
    static TrovGlobal::CSnapshot<std::string> s;
    return s;
}
TrovGlobal::CSnapshot<std::string>& SourceAddress() {
    static TrovGlobal::CSnapshot<std::string> s;
    return s;
}
}  // namespace

void SetLoopbackServerAddress(const std::string& ip) {
    LoopbackAddress().Set(ip);
}

std::string GetLoopbackServerAddress() {
    auto p = LoopbackAddress().Get();
    return p && !p->empty() ? *p : std::string(TrovGlobal::LOCAL_HOST_IP);
}

void SetCommandSourceAddress(const std::string& ip) {
    SourceAddress().Set(ip);
}
std::string GetCommandSourceAddress() {
    return SourceAddress().Value();
}

bool IsLoopbackAddress(const std::string& ip) {
    in_addr a{};
    if (::inet_pton(AF_INET, ip.c_str(), &a) != 1)
        return false;
    return (ntohl(a.s_addr) >> 24) == 127;
}

std::string SourceAddressFor(const std::string& target) {
    // This PC's own server must see a loopback peer: the kernel's choice.
    if (target == GetLoopbackServerAddress() || target == TrovGlobal::LOCAL_HOST_IP)
        return std::string();
    const std::string source = GetCommandSourceAddress();
    // Another loopback address is reachable from a loopback source only; several members
    // in one network namespace (each on its own 127.0.0.x) bind theirs.
    if (IsLoopbackAddress(target) && !IsLoopbackAddress(source))
        return std::string();
    return source;
}

}  // namespace TrovCore
