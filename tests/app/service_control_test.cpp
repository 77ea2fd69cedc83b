// Is the companion daemon running, and starting it: a spawned dry-run daemon, its end (also
// by kill -9), and a lock without the channel.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/service/ServiceControl.h"
#include "tests/app/support/ServicedChild.h"
#include "tests/support/TempDir.h"
#include "util/ipc/ShmObject.h"

using namespace TrovApp;

namespace {

class ServiceControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_prefix = TrovTest::UniqueChannelPrefix();
        ASSERT_EQ(TrovUtil::CShmObject::SetNamePrefix(m_prefix), 1);
        m_opt.lockPath = m_dir / "serviced.lock";
        m_opt.daemonPath = QUILLORA_SERVICED_PATH;
        m_opt.daemonConfig = m_dir / "none.conf";
        m_opt.daemonLog = m_dir / "serviced.log";
        m_opt.dryRun = true;
    }
    void TearDown() override {
        TrovUtil::CShmObject::SetNamePrefix("/quillora-");
        TrovTest::RemoveShmObjects(m_prefix);
    }
    static void End(pid_t pid, int sig) {
        kill(pid, sig);
        waitpid(pid, nullptr, 0);
    }
    TrovTest::TempDir m_dir;
    std::string m_prefix;
    ServiceControlOptions m_opt;
};

}  // namespace

TEST_F(ServiceControlTest, StartSpawnsDryRunDaemonAndEndIsSeen) {
    EXPECT_FALSE(IsServiceRunning(m_opt));
    for (int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sig);
        const ServiceStartResult r = StartService(m_opt);
        ASSERT_EQ(r.status, ServiceStartStatus::Started) << r.error;
        ASSERT_GT(r.spawnedPid, 0);
        EXPECT_TRUE(IsServiceRunning(m_opt));
        EXPECT_EQ(StartService(m_opt).status, ServiceStartStatus::AlreadyRunning);
        End(r.spawnedPid, sig);
        // kill -9 leaves the lock file and the channel objects: the free lock decides.
        EXPECT_FALSE(IsServiceLockHeld(m_opt.lockPath));
        EXPECT_FALSE(IsServiceRunning(m_opt));
    }
    EXPECT_NE(TrovTest::ReadWhole(m_opt.daemonLog).find("ready (dry-run"), std::string::npos);
}

TEST_F(ServiceControlTest, LockWithoutChannelIsNotRunning) {
    // A second daemon on the same lock does not start; a lock held with no channel is not enough.
    TrovTest::ServicedChild first;
    ASSERT_TRUE(first.Start({"--dry-run", "--channel-prefix", m_prefix, "--lock-file", m_opt.lockPath,
                             "--log", m_opt.daemonLog}));
    TrovTest::RemoveShmObjects(m_prefix);
    EXPECT_TRUE(IsServiceLockHeld(m_opt.lockPath));
    EXPECT_FALSE(IsServiceRunning(m_opt));
    TrovTest::ServicedChild second;
    EXPECT_FALSE(second.Start({"--dry-run", "--channel-prefix", m_prefix, "--lock-file",
                               m_opt.lockPath, "--log", m_dir / "second.log"}, 5000));
    EXPECT_EQ(second.Stop(), 1);
    EXPECT_NE(TrovTest::ReadWhole(m_dir / "second.log").find("another quillora-serviced"),
              std::string::npos);
}
