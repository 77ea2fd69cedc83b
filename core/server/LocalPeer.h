// Who is local: a connection accepted by this PC's loopback server whose client socket
// belongs to the same user as this process (or to root) is this PC's own program. The owner
// of the client's socket is asked from the kernel's socket diagnostics (NETLINK_SOCK_DIAG):
// both ends of a loopback connection live on this machine, so the kernel knows the uid that
// created the other end. Every other connection is a remote peer, whatever its address text.
#pragma once

#include <sys/types.h>

#include <string>

namespace TrovCore {

// The uid owning the socket at the other end of the accepted connection fd, when the kernel
// knows it (the peer socket is in this network namespace). Returns false otherwise.
bool GetPeerSocketUid(int fd, uid_t& uid);

// The local rule for a connection accepted by a server listening on serverIp.
bool IsLocalPeer(int fd, const std::string& serverIp);

}  // namespace TrovCore
