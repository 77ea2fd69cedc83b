// The peer addresses of the calling thread's member (its core context).
#include "core/access/PeerAddresses.h"

#include <arpa/inet.h>

#include "core/context/CoreContext.h"
#include "shared/Constants.h"

namespace TrovCore {

void SetLoopbackServerAddress(const std::string& ip) {
    CCoreContext::Current().SetLoopbackServerAddress(ip);
}

std::string GetLoopbackServerAddress() {
    return CCoreContext::Current().LoopbackServerAddress();
}

void SetCommandSourceAddress(const std::string& ip) {
    CCoreContext::Current().SetCommandSourceAddress(ip);
}
std::string GetCommandSourceAddress() {
    return CCoreContext::Current().CommandSourceAddress();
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
