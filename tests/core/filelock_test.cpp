// The file-lock table and the server's monitor (with shortened times).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "core/server/FileLockTable.h"
#include "core/server/Server.h"
#include "tests/support/TempDir.h"
#include "util/config/Timing.h"

using namespace TrovCore;

namespace {

int OpenFile(const TrovTest::TempDir& tmp, const char* name) {
    TrovTest::WriteFile(tmp / name, "x");
    return ::open((tmp / name).c_str(), O_RDONLY | O_CLOEXEC);
}

bool IsOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

bool WaitFor(const std::function<bool()>& cond, int ms = 5000) {
    for (int i = 0; i < ms; ++i) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
}

}  // namespace

TEST(FileLockTable, UseCountsDecideWhenAnEntryMayGo) {
    TrovTest::TempDir tmp;
    CFileLockTable& table = CFileLockTable::Instance();
    int fd = OpenFile(tmp, "a");
    table.AddLockEntry(fd, "10.0.0.5", false);
    EXPECT_EQ(table.AcquireLockedHandle(fd + 1000), nullptr);
    // Another peer may not use a descriptor it did not open; this PC's program may.
    EXPECT_EQ(table.AcquireLockedHandle(fd, "10.0.0.6", false), nullptr);
    auto entry = table.AcquireLockedHandle(fd, "10.0.0.5", false);
    ASSERT_NE(entry, nullptr);
    auto local = table.AcquireLockedHandle(fd, "127.0.0.1", true);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(entry->useCount, 2u);
    table.ReleaseLockedHandle(local);

    // Removal waits for the last user.
    std::atomic<bool> removed{false};
    std::thread remover([&] { removed = table.RemoveLockEntry(fd); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(removed.load());
    EXPECT_TRUE(IsOpen(fd));
    table.ReleaseLockedHandle(entry);
    entry.reset();
    local.reset();
    remover.join();
    EXPECT_TRUE(removed.load());
    EXPECT_FALSE(IsOpen(fd));
    EXPECT_FALSE(table.RemoveLockEntry(fd));
}

TEST(FileLockTable, MonitorClosesIdleEntriesAndFinishClosesTheRest) {
    TrovUtil::Timing t = TrovUtil::Timings();
    t.lockMonitorPeriodMs = 20;
    t.lockIdleLimitMs = 60;
    TrovUtil::ScopedTiming scoped(t);
    TrovTest::TempDir tmp;
    CFileLockTable& table = CFileLockTable::Instance();
    CServer server;
    ASSERT_TRUE(server.Initialize("127.0.0.1", 0));

    int idle = OpenFile(tmp, "idle");
    int busy = OpenFile(tmp, "busy");
    int kept = OpenFile(tmp, "kept");
    table.AddLockEntry(idle);
    table.AddLockEntry(busy);
    table.AddLockEntry(kept);
    auto inUse = table.AcquireLockedHandle(busy);
    // "kept" is used again and again, so it never stays idle long enough.
    EXPECT_TRUE(WaitFor([&] {
        table.ReleaseLockedHandle(table.AcquireLockedHandle(kept));
        return !IsOpen(idle);
    }));
    EXPECT_TRUE(IsOpen(busy));
    EXPECT_TRUE(IsOpen(kept));
    EXPECT_EQ(table.Size(), 2u);
    // A handle in use outlives the idle limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(IsOpen(busy));

    server.Finish(500);
    EXPECT_EQ(table.Size(), 0u);
    EXPECT_FALSE(IsOpen(kept));
    // The transfer still holding its entry keeps a valid descriptor until it lets go.
    EXPECT_TRUE(IsOpen(busy));
    table.ReleaseLockedHandle(inUse);
    inUse.reset();
    EXPECT_FALSE(IsOpen(busy));
}
