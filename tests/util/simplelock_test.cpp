// The lock: independence of locks, release from another thread, mutual exclusion.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "util/sync/SimpleLock.h"

using namespace TrovUtil;

// Two unnamed locks share no state, so holding a does not block b; try_lock on a, which this same
// thread holds, still fails.
TEST(SimpleLock, UnnamedLocksAreIndependent) {
    CSimpleLock a, b;
    a.Lock();
    EXPECT_TRUE(b.try_lock());
    EXPECT_FALSE(a.try_lock());
    b.Unlock();
    a.Unlock();
}

// The lock has no owning thread: another thread may release it, and afterwards it can be taken
// again.
TEST(SimpleLock, ReleasedByAnotherThread) {
    CSimpleLock lock;
    lock.Lock();
    std::thread([&] { lock.Unlock(); }).join();
    EXPECT_TRUE(lock.try_lock());
    lock.Unlock();
}

// Four threads each add 10000 under the lock, so any lost update would leave the counter below 4 ×
// 10000 = 40000.
TEST(SimpleLock, GuardsACounter) {
    CSimpleLock lock;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                // std::lock_guard calls the lowercase lock and unlock, so CSimpleLock offers those
                // as well as Lock and Unlock.
                std::lock_guard<CSimpleLock> guard(lock);
                ++counter;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(counter, 40000);
}
