// Presence of a host on a local network, inside network namespaces the test makes.
#include <gtest/gtest.h>

#include "core/command/Command.h"
#include "core/command/NetworkPresence.h"
#include "support/NetNamespace.h"
#include "util/config/Timing.h"

using namespace TrovCore;
using TrovTest::NetNamespaces;

TEST(NetworkPresence, HostOnTheLinkIsPresentEvenWithNothingListening) {
    NetNamespaces ns(2);
    TROV_REQUIRE_NETNS(ns);
    ASSERT_TRUE(ns.Link(0, 1, "10.77.2.1/24", "10.77.2.2/24"));
    TrovUtil::Timing t = TrovUtil::Timings();
    t.arpProbeLimitMs = 500;
    TrovUtil::ScopedTiming scoped(t);
    ASSERT_TRUE(ns.RunInside(0, [] {
        EXPECT_TRUE(CCommand::TestNetworkConnection("10.77.2.2"));
        EXPECT_FALSE(CCommand::TestConnection("10.77.2.2", 10101));  // nothing listens
        EXPECT_FALSE(CCommand::TestNetworkConnection("10.77.2.3"));  // nobody there
        EXPECT_FALSE(CCommand::TestNetworkConnection("10.99.0.1"));  // not a local network
        EXPECT_TRUE(CCommand::TestNetworkConnection("10.77.2.1"));   // this PC itself
        // Both ways of asking agree.
        EXPECT_TRUE(IsHostPresent("10.77.2.2", PresenceProbe::ArpRequest));
        EXPECT_FALSE(IsHostPresent("10.77.2.4", PresenceProbe::ArpRequest));
        EXPECT_TRUE(IsHostPresent("10.77.2.2", PresenceProbe::NeighbourTable));
        EXPECT_FALSE(IsHostPresent("10.77.2.5", PresenceProbe::NeighbourTable));
    }));
}
