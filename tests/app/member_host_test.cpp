// The member's own rules below the windows: the parent's slot list, the signal level, the
// mapping of a received chat record, and the settings with their overrides.
#include <gtest/gtest.h>

#include "app/member/ChatReceiver.h"
#include "app/member/MemberSettings.h"
#include "app/member/ModeChangeSlots.h"
#include "app/member/SignalLevel.h"
#include "tests/support/TempDir.h"

using namespace TrovApp;

namespace {

TrovGlobal::CLIENTLISTINFO Request(const std::string& ip, int64_t clientNow) {
    TrovGlobal::CLIENTLISTINFO r;
    r.SetClientIP(ip);
    r.llClientTime = clientNow;
    return r;
}

class Slots : public ::testing::Test {
protected:
    void SetUp() override {
        // Routes the slot list's clock to the fixture's now, so a test moves time by changing now
        // instead of waiting.
        slots.SetClock([this] { return now; });
    }
    CModeChangeSlots slots;
    int64_t now = 1'000'000;
};

TEST_F(Slots, SixChildrenGetFiveSlotsApartAndTheSixthNone) {
    // Each child's clock is 500 s behind the parent's; they ask 10 s apart.
    const int64_t t0 = now;
    // Slots queue 120 s apart from the first asker's time, not from each ask: the child asking 10
    // s later still gets t0 + 240.
    for (int i = 0; i < 6; ++i) {
        auto r = Request("10.0.0." + std::to_string(i + 2), now - 500);
        ASSERT_EQ(slots.Answer(r, 0), 1);
        if (i < 5) {
            EXPECT_EQ(r.llChangeTime, t0 + 120 * (i + 1)) << i;
            // The child's clock is 500 s behind, so for i = 0 the slot is 1,000,120 on the
            // parent's clock and 999,620 on the child's.
            EXPECT_EQ(r.llClientTime, t0 + 120 * (i + 1) - 500) << i;  // on the child's clock
        } else {
            // The sixth request is still answered with 1, but the list is full: it gets no slot,
            // its client time is 0 and Size stays 5.
            EXPECT_EQ(r.llClientTime, 0);
        }
        now += 10;
    }
    EXPECT_EQ(slots.Size(), 5u);
}

TEST_F(Slots, RepeatedAskGetsTheSameSlotAndPassedSlotsAreDropped) {
    auto first = Request("10.0.0.2", now);
    ASSERT_EQ(slots.Answer(first, 0), 1);
    now += 30;
    auto again = Request("10.0.0.2", now);
    // The same address asking again gets its earlier slot back instead of a second entry in the
    // list.
    ASSERT_EQ(slots.Answer(again, 0), 1);
    EXPECT_EQ(again.llChangeTime, first.llChangeTime);
    EXPECT_EQ(again.llClientTime, first.llClientTime);
    EXPECT_EQ(slots.Size(), 1u);

    now = first.llChangeTime;  // the slot has begun: it leaves the list
    auto other = Request("10.0.0.3", now);
    ASSERT_EQ(slots.Answer(other, 0), 1);
    // The first slot was dropped once now reached it, so the new asker is queued 120 s from now
    // and the list holds one entry again.
    EXPECT_EQ(other.llChangeTime, now + 120);
    EXPECT_EQ(slots.Size(), 1u);
}

TEST_F(Slots, AChildDeviceRefuses) {
    auto r = Request("10.0.0.2", now);
    // With 1 as the second argument, Answer returns 0 and queues nothing.
    EXPECT_EQ(slots.Answer(r, 1), 0);
    EXPECT_EQ(slots.Size(), 0u);
}

TEST(SignalLevel, ValuesToLevels) {
    // Pairs of input value and expected level: values up to 9 give 0, and 59 and above give the
    // top level, 5.
    const std::pair<unsigned, int> cases[] = {{0, 0}, {9, 0}, {37, 3}, {59, 5}, {60, 5}, {100, 5}};
    for (auto [value, level] : cases)
        EXPECT_EQ(SignalLevelFromValue(value), level) << value;
}

TEST(ChatReceiver, RecordBecomesTheStoredMessage) {
    TrovCore::StRecvChatMsg rec{"1001",      "Alice",     "10.0.0.2",
                                "1002;1003", "Bob;Carol", "10.0.0.3;10.0.0.4",
                                "1344",      "hello"};
    const TrovCore::CChatMsg msg = ChatMsgFromRecord(rec);
    EXPECT_EQ(msg.m_strFromID, "1001");
    EXPECT_EQ(msg.m_strFromName, "Alice");
    EXPECT_EQ(msg.m_strToID, "1002;1003");
    EXPECT_EQ(msg.m_strToName, "Bob;Carol");
    EXPECT_EQ(msg.m_strDateTime, "1344");
    EXPECT_EQ(msg.m_strText, "hello");
}

TEST(MemberSettings, FileValuesAndOverrides) {
    TrovTest::TempDir dir;
    const std::string ini = dir / "Misc.ini";
    TrovTest::WriteFile(ini,
                        "[MISC]\nNOUSETROV=1\nSOFTWARE_TYPE=1\nTROV_DRIVE=/srv/share\n"
                        "LOCAL_IP=192.168.5.10\nCHANNEL=14\nPEER_PORT=20202\nLOGLEVEL=-1\n");
    // With empty overrides everything comes from the file: LOOPBACK_IP is absent so the default
    // applies, and CHANNEL=14 is out of range and read as 0.
    MemberSettings s = LoadMemberSettings(ini, {});
    EXPECT_EQ(s.noUseTrov, 1);
    EXPECT_EQ(s.softwareType, 1);
    EXPECT_EQ(s.trovDrive, "/srv/share");
    EXPECT_EQ(s.localIp, "192.168.5.10");
    EXPECT_EQ(s.loopbackIp, "127.0.0.1");
    EXPECT_EQ(s.port, 20202u);
    EXPECT_EQ(s.channel, 0);  // above 13 counts as 0
    EXPECT_EQ(s.logLevel, -1);

    MemberOverrides o;
    std::string error;
    // Both "--name value" and "--name=value" forms are accepted, and "--home" is taken as a known
    // option.
    ASSERT_TRUE(ParseMemberArgs(
        {"--local-ip", "127.3.0.2", "--loopback-ip=127.3.0.3", "--port", "10101", "--home", "/x"},
        o, error))
        << error;
    // Overrides win over the file for the local address, loopback address and port.
    s = LoadMemberSettings(ini, o);
    EXPECT_EQ(s.localIp, "127.3.0.2");
    EXPECT_EQ(s.loopbackIp, "127.3.0.3");
    EXPECT_EQ(s.port, 10101u);

    // Each is refused with a non-empty error: a host name instead of an address, port 0, a port
    // above 65535, an option missing its value, and an unknown option.
    const std::vector<std::string> bad[] = {{"--local-ip", "host.example"},
                                            {"--port", "0"},
                                            {"--port", "70000"},
                                            {"--port"},
                                            {"--verbose"}};
    for (const auto& args : bad) {
        MemberOverrides ignored;
        EXPECT_FALSE(ParseMemberArgs(args, ignored, error)) << args[0];
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
