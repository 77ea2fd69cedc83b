// What the socket layer's files share and nobody else needs: the ids of the reactor's own
// descriptors in its epoll set, the descriptor limit, and what a lost connection looks like.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Socket::Internal {

constexpr uint64_t kListenId = 1;  // epoll data of the listening socket
constexpr uint64_t kWakeId = 2;    // ... and of the reactor's wake-up eventfd

// The process's descriptor limit (SIZE_MAX when unlimited).
size_t DescriptorLimit();
// Lets the process hold as many descriptors as it may (soft limit up to the hard one).
void RaiseDescriptorLimit();
// The errors of a socket call that mean the connection is gone.
bool IsLostError(int err);

}  // namespace Socket::Internal
