// The peer port of the members of one test process. It comes from the process id, so that
// test processes running side by side use different ports, and it stays below the kernel's
// ephemeral ports (32768 and up by default): the members' own outgoing connections take those
// from the members' addresses, and one of them could hold the port a member is about to listen
// on. Tests that need several ports count up from it (a few hundred at most).
#pragma once

#include <unistd.h>

#include <cstdint>

namespace TrovTest {

inline uint32_t TestPortBase() {
    return 10000 + static_cast<uint32_t>(::getpid() % 22000);
}

}  // namespace TrovTest
