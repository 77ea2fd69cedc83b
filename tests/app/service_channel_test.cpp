// The channel between a sender and the companion daemon: waiting for the event's reset, a
// dry-run daemon in its own process taking and answering every record kind, senders of two
// processes taking turns, and a daemon that never resets.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "app/service/ServiceChannel.h"
#include "tests/support/TempDir.h"
#include "tests/app/support/ServicedChild.h"
#include "util/ipc/NamedEvent.h"
#include "util/ipc/SharedMemory.h"
#include "util/ipc/ShmObject.h"

using namespace TrovApp;
using TrovUtil::CNamedEvent;
using TrovUtil::EventKind;
using TrovUtil::EventWait;

namespace {

class ServiceChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_prefix = TrovTest::UniqueChannelPrefix();
        ASSERT_EQ(TrovUtil::CShmObject::SetNamePrefix(m_prefix), 1);
    }
    void TearDown() override {
        TrovUtil::CShmObject::SetNamePrefix("/quillora-");
        TrovTest::RemoveShmObjects(m_prefix);
    }
    std::string m_prefix;
    TrovTest::TempDir m_dir;
};

}  // namespace

TEST_F(ServiceChannelTest, WaitResetEndsAtResetOrLimit) {
    CNamedEvent owner, other;
    ASSERT_EQ(owner.Create("Global\\ev", EventKind::ManualReset, false), 1);
    ASSERT_EQ(other.Open("Global\\ev", EventKind::ManualReset), 1);
    EXPECT_EQ(other.WaitReset(0), EventWait::Signalled);  // not signalled: at once
    ASSERT_EQ(owner.Set(), 1);
    EXPECT_EQ(other.WaitReset(50), EventWait::Timeout);
    std::thread resetter([&] {
        EXPECT_EQ(owner.Wait(-1), EventWait::Signalled);
        owner.Reset();
    });
    EXPECT_EQ(other.WaitReset(-1), EventWait::Signalled);  // woken by the reset, no limit
    resetter.join();
}

TEST_F(ServiceChannelTest, DryRunDaemonTakesEveryKind) {
    const std::string log = m_dir / "serviced.log";
    TrovTest::ServicedChild daemon;
    ASSERT_TRUE(daemon.Start({"--dry-run", "--channel-prefix", m_prefix, "--lock-file",
                              m_dir / "lock", "--log", log, "--config", m_dir / "none.conf"}));
    CServiceChannel channel;
    ASSERT_EQ(channel.Open(), "");
    using K = ServiceRecordKind;
    const ServiceRecord records[] = {
        {K::GrantEveryone, "", "", "", "/nowhere", "everyone"},
        {K::RunProgram, "", "", "", "/opt/q/Driver/inst", ""},
        {K::DiskRelease, "", "", "/dev/sdz1", "", ""},
        {K::DiskMount, "", "", "/dev/sdz1", "/media/q", ""},
        {K::NetGateway, "", "203.0.113.1", "", "", ""},
        {K::NetAddress, "203.0.113.5", "", "", "", ""},
        {K::NetAddressViaGateway, "203.0.113.5", "203.0.113.1", "", "", ""},
        {K::DiskUnmount, "", "", "", "/media/q", ""},
    };
    size_t lines = 0;
    for (const ServiceRecord& r : records) {
        SCOPED_TRACE(ServiceRecordKindName(r.kind));
        const ServiceSendResult res = channel.Send(r, 10000);
        ASSERT_TRUE(res.ok()) << res.error;
        // Every record is answered; the answer is there when Send returns.
        EXPECT_NE(res.reply.outcome, ServiceOutcome::None);
        if (r.kind == K::GrantEveryone)
            continue;  // nothing to do: logged at debug level only
        // The daemon logs before it resets the event: the line is there when Send returns.
        const std::string text = TrovTest::ReadWhole(log);
        EXPECT_NE(text.find(std::string("record ") + ServiceRecordKindName(r.kind)),
                  std::string::npos)
            << text;
        size_t n = 0;
        for (size_t at = 0; (at = text.find(" record ", at)) != std::string::npos; ++at) ++n;
        EXPECT_EQ(n, ++lines);
    }
    EXPECT_EQ(daemon.Stop(), 0);
    EXPECT_NE(TrovTest::ReadWhole(log).find("quillora-serviced ended"), std::string::npos);
}

// Senders in two processes take turns across processes: no record is torn (a torn one would
// mix the two addresses or be refused as unreadable), and each reads its own reply.
TEST_F(ServiceChannelTest, SendersOfTwoProcessesNeverTearARecord) {
    const std::string log = m_dir / "serviced.log";
    TrovTest::ServicedChild daemon;
    ASSERT_TRUE(daemon.Start({"--dry-run", "--channel-prefix", m_prefix, "--lock-file",
                              m_dir / "lock", "--log", log, "--config", m_dir / "none.conf"}));
    constexpr int kEach = 60;
    auto sendAll = [](const std::string& disk) {
        CServiceChannel channel;
        if (!channel.Open().empty())
            return 10;
        for (int i = 0; i < kEach; ++i) {
            const ServiceSendResult r =
                channel.Send(ServiceRecord{ServiceRecordKind::DiskRelease, "", "", disk, "", ""}, 10000);
            if (!r.ok() || r.reply.text.find(disk) == std::string::npos)
                return 11;  // another sender's answer, or none
        }
        return 0;
    };
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0)
        _exit(sendAll("/dev/tear-b-" + std::string(100, 'b')));
    EXPECT_EQ(sendAll("/dev/tear-a"), 0);
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string text = TrovTest::ReadWhole(log);
    size_t a = 0, b = 0;
    for (size_t at = 0; (at = text.find("record DiskRelease", at)) != std::string::npos; ++at) {
        const std::string line = text.substr(at, text.find('\n', at) - at);
        a += line.find("\"/dev/tear-a\"") != std::string::npos;
        b += line.find("\"/dev/tear-b-" + std::string(100, 'b') + "\"") != std::string::npos;
    }
    EXPECT_EQ(a, static_cast<size_t>(kEach));
    EXPECT_EQ(b, static_cast<size_t>(kEach));
    EXPECT_EQ(daemon.Stop(), 0);
}

TEST_F(ServiceChannelTest, DaemonThatNeverResetsGivesTimeout) {
    // The channel objects of a daemon that takes no records.
    TrovUtil::CNamedEvent event;
    ASSERT_EQ(event.Create(CServiceChannel::kEventName, EventKind::ManualReset, false), 1);
    TrovUtil::CSharedMemory block;
    ASSERT_EQ(block.Init(CServiceChannel::kBlockSize, CServiceChannel::kBlockName, 0), 1);
    CServiceChannel channel;
    ASSERT_EQ(channel.Open(), "");
    ServiceRecord r{ServiceRecordKind::NetAddress, "10.1.2.3", "", "", "", ""};
    ServiceSendResult res = channel.Send(r, 200);
    EXPECT_EQ(res.status, ServiceSendStatus::Timeout);
    EXPECT_NE(res.error.find("did not reset"), std::string::npos) << res.error;
    EXPECT_EQ(block.GetDataPtr()[0], 1);  // the record was written
    res = channel.Send(r, 100);  // still signalled: the next sender does not write
    EXPECT_EQ(res.status, ServiceSendStatus::Timeout);
    EXPECT_NE(res.error.find("busy"), std::string::npos) << res.error;
}

TEST_F(ServiceChannelTest, OpenWithoutDaemonAndBadRecords) {
    CServiceChannel channel;
    EXPECT_NE(channel.Open(), "");
    EXPECT_EQ(channel.Send(ServiceRecord{ServiceRecordKind::NetAddress, "1.1.1.1", "", "", "", ""}, 10)
                  .status,
              ServiceSendStatus::NotOpen);
    EXPECT_EQ(channel.Send(ServiceRecord{ServiceRecordKind::NetAddress, std::string(40, '1'), "", "", "", ""}, 10)
                  .status,
              ServiceSendStatus::BadRecord);
}
