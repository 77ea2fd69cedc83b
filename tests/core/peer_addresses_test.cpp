// Which source address a command binds: this PC's own server keeps the kernel's choice, other
// members see this PC's device-network address, and several members on loopback addresses of
// one network namespace bind their own.
#include <gtest/gtest.h>

#include "core/access/PeerAddresses.h"

using namespace TrovCore;

TEST(PeerAddresses, SourceAddressOfACommand) {
    struct Case {
        const char* source;
        const char* loopbackServer;
        const char* target;
        const char* bound;
    } cases[] = {
        {"", "", "192.168.10.5", ""},                              // nothing set
        {"192.168.10.2", "", "192.168.10.5", "192.168.10.2"},      // another member
        {"192.168.10.2", "", "127.0.0.1", ""},                     // this PC
        {"192.168.10.2", "", "127.0.0.9", ""},                     // loopback, wired source
        {"127.0.20.2", "127.0.20.3", "127.0.20.4", "127.0.20.2"},  // members on loopback
        {"127.0.20.2", "127.0.20.3", "127.0.20.3", ""},            // own loopback server
        {"127.0.20.2", "127.0.20.3", "127.0.0.1", ""},
    };
    for (const Case& c : cases) {
        SetCommandSourceAddress(c.source);
        SetLoopbackServerAddress(c.loopbackServer);
        EXPECT_EQ(SourceAddressFor(c.target), c.bound) << c.source << " -> " << c.target;
    }
    SetCommandSourceAddress("");
    SetLoopbackServerAddress("");
}
