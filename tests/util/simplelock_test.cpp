// The lock: independence of locks, waits that keep pumping, release from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "util/sync/Pump.h"
#include "util/sync/SimpleLock.h"

using namespace TrovUtil;

TEST(SimpleLock, UnnamedLocksAreIndependent) {
    CSimpleLock a, b;
    a.Lock();
    EXPECT_TRUE(b.try_lock());
    EXPECT_FALSE(a.try_lock());
    b.Unlock();
    a.Unlock();
}

TEST(SimpleLock, WaitOnPumpThreadKeepsPumping) {
    std::atomic<int> pumped{0};
    SetPumpHook([&] { ++pumped; });
    CSimpleLock lock;
    std::atomic<bool> held{false};
    std::thread holder([&] {
        lock.Lock();
        held = true;
        while (pumped.load() < 20) std::this_thread::yield();  // released only after pumping
        lock.Unlock();
    });
    while (!held) std::this_thread::yield();
    lock.Lock();  // must pump, or the holder never lets go
    lock.Unlock();
    holder.join();
    ClearPumpHook();
    EXPECT_GE(pumped.load(), 20);
}

TEST(SimpleLock, OtherThreadsDoNotRunTheHook) {
    std::atomic<int> pumped{0};
    SetPumpHook([&] { ++pumped; });
    std::thread other([] { Pump(); });
    other.join();
    EXPECT_EQ(pumped.load(), 0);
    Pump();
    EXPECT_EQ(pumped.load(), 1);
    ClearPumpHook();
}

TEST(SimpleLock, ReleasedByAnotherThread) {
    CSimpleLock lock;
    lock.Lock();
    std::thread([&] { lock.Unlock(); }).join();
    EXPECT_TRUE(lock.try_lock());
    lock.Unlock();
}

TEST(SimpleLock, GuardsACounter) {
    CSimpleLock lock;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                std::lock_guard<CSimpleLock> guard(lock);
                ++counter;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(counter, 40000);
}
