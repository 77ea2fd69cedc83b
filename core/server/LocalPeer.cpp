// The local rule through inet_diag: look up the client's socket by its exact 4-tuple.
#include "core/server/LocalPeer.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "core/access/PeerAddresses.h"
#include "util/log/Logger.h"

namespace TrovCore {

// IPv4 only: a local address that is not AF_INET returns false before any netlink socket is
// opened.
bool GetPeerSocketUid(int fd, uid_t& uid) {
    sockaddr_in local{}, remote{};
    socklen_t len = sizeof(local);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
        local.sin_family != AF_INET)
        return false;
    len = sizeof(remote);
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &len) != 0)
        return false;

    // SOCK_CLOEXEC keeps the diagnostics socket out of any program this process executes.
    int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0)
        return false;
    struct {
        nlmsghdr nlh;
        inet_diag_req_v2 req;
    } msg{};
    msg.nlh.nlmsg_len = sizeof(msg);
    msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.nlh.nlmsg_flags = NLM_F_REQUEST;
    msg.req.sdiag_family = AF_INET;
    msg.req.sdiag_protocol = IPPROTO_TCP;
    // All TCP states are accepted, so the client socket is found whatever state it is in.
    msg.req.idiag_states = ~0u;
    // The client's socket: its source is our peer, its destination is us.
    msg.req.id.idiag_sport = remote.sin_port;
    msg.req.id.idiag_dport = local.sin_port;
    // Addresses and ports are copied unchanged in network byte order, which is the order inet_diag
    // compares them in.
    msg.req.id.idiag_src[0] = remote.sin_addr.s_addr;
    msg.req.id.idiag_dst[0] = local.sin_addr.s_addr;
    // NOCOOKIE makes the kernel match by addresses and ports alone.
    msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool found = false;
    // The request carries no dump flag, so the kernel answers with the one matching socket or with
    // an error message.
    if (::sendto(nl, &msg, sizeof(msg), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) ==
        static_cast<ssize_t>(sizeof(msg))) {
        alignas(nlmsghdr) char buf[8192];
        ssize_t n = ::recv(nl, buf, sizeof(buf), 0);
        for (nlmsghdr* h = reinterpret_cast<nlmsghdr*>(buf); n > 0 && NLMSG_OK(h, n);
             h = NLMSG_NEXT(h, n)) {
            // An NLMSG_ERROR reply, such as when no socket matches, ends the search with found
            // still false.
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR)
                break;
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY)
                continue;
            // A message too short to hold an inet_diag_msg is not read as one.
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                break;
            const auto* d = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            // The ports are checked again so that only the requested socket's uid is taken.
            if (d->id.idiag_sport == remote.sin_port && d->id.idiag_dport == local.sin_port) {
                uid = d->idiag_uid;
                found = true;
                break;
            }
        }
    }
    ::close(nl);
    return found;
}

bool IsLocalPeer(int fd, const std::string& serverIp) {
    // Only connections on the loopback server can be local, and an empty server address never
    // matches.
    if (serverIp.empty() || serverIp != GetLoopbackServerAddress())
        return false;
    uid_t uid = 0;
    if (!GetPeerSocketUid(fd, uid)) {
        TROV_LOG_INFO("%s", "peer socket owner unknown: treated as remote");
        return false;
    }
    // Example: with this process at euid 1000, a client socket owned by uid 1000 or by root (0) is
    // local, and one owned by uid 1001 is remote.
    return uid == ::geteuid() || uid == 0;
}

}  // namespace TrovCore
