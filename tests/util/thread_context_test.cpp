// The calling thread's context: what Timings() and HomeFolder() give with and without one,
// nested scopes, and the context a thread started with StartThread carries.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "util/config/HomeFolder.h"
#include "util/config/Timing.h"
#include "util/context/ThreadContext.h"

using namespace TrovUtil;

namespace {

struct Seen {
    Timing* timing = nullptr;
    std::string home;
    void* core = nullptr;
};

Seen Look() {
    return Seen{&Timings(), HomeFolder(), CurrentThreadContext().core};
}

// What a thread started now with StartThread sees first.
Seen LookFromNewThread() {
    Seen seen;
    std::thread t = StartThread([&seen] { seen = Look(); });
    t.join();
    return seen;
}

TEST(ThreadContext, SlotsOverrideTheProcessDefaultsAndScopesNest) {
    SetHomeFolder("/process/home");
    Timing* const process = &Timings();
    Timing timingA, timingB;
    const std::string homeA = "/member/a/", homeB = "/member/b";
    int coreA = 0;
    {
        CThreadContextScope a(ThreadContext{&timingA, &homeA, &coreA, nullptr});
        EXPECT_EQ(&Timings(), &timingA);
        EXPECT_EQ(HomeFolder(), "/member/a");
        EXPECT_EQ(MiscIniPath(), "/member/a/Misc.ini");
        {
            // Null slots are the process defaults, not the outer scope's values.
            CThreadContextScope b(ThreadContext{&timingB, nullptr, nullptr, nullptr});
            EXPECT_EQ(&Timings(), &timingB);
            EXPECT_EQ(HomeFolder(), "/process/home");
            EXPECT_EQ(CurrentThreadContext().core, nullptr);
            CThreadContextScope c(ThreadContext{nullptr, &homeB, nullptr, nullptr});
            EXPECT_EQ(&Timings(), process);
            EXPECT_EQ(HomeFolder(), "/member/b");
        }
        EXPECT_EQ(&Timings(), &timingA);
        EXPECT_EQ(CurrentThreadContext().core, &coreA);
        {
            // ScopedTiming changes the object of the context it was made in, and only that.
            Timing shortened;
            shortened.connectLimitMs = 7;
            ScopedTiming scoped(shortened);
            EXPECT_EQ(timingA.connectLimitMs, 7);
            EXPECT_EQ(process->connectLimitMs, Timing().connectLimitMs);
        }
        EXPECT_EQ(timingA.connectLimitMs, Timing().connectLimitMs);
    }
    EXPECT_EQ(&Timings(), process);
    EXPECT_EQ(HomeFolder(), "/process/home");
    EXPECT_EQ(CurrentThreadContext().core, nullptr);
}

TEST(ThreadContext, StartedThreadsCarryTheirCreatorsContext) {
    SetHomeFolder("/process/home");
    Timing timingA, timingB;
    const std::string homeA = "/member/a", homeB = "/member/b";
    int coreA = 0, coreB = 0;

    const Seen plain = LookFromNewThread();
    EXPECT_EQ(plain.timing, &Timings());
    EXPECT_EQ(plain.home, "/process/home");
    EXPECT_EQ(plain.core, nullptr);

    struct Recorder {
        Seen seen;
        void Record(int n) {
            seen = Look();
            seen.home += "#" + std::to_string(n);
        }
    } fromB;
    Seen fromA, grandchild;
    std::thread a;
    {
        CThreadContextScope scope(ThreadContext{&timingA, &homeA, &coreA, nullptr});
        // Arguments are passed on as std::thread passes them (moved).
        a = StartThread(
            [&fromA, &grandchild](std::unique_ptr<int> token) {
                fromA = Look();
                fromA.home += "#" + std::to_string(*token);
                grandchild = LookFromNewThread();
            },
            std::make_unique<int>(5));
    }
    {
        CThreadContextScope scope(ThreadContext{&timingB, &homeB, &coreB, nullptr});
        std::thread b = StartThread(&Recorder::Record, &fromB, 7);
        b.join();
    }
    a.join();
    EXPECT_EQ(fromA.timing, &timingA);
    EXPECT_EQ(fromA.home, "/member/a#5");
    EXPECT_EQ(fromA.core, &coreA);
    EXPECT_EQ(grandchild.timing, &timingA);
    EXPECT_EQ(grandchild.home, "/member/a");
    EXPECT_EQ(grandchild.core, &coreA);
    EXPECT_EQ(fromB.seen.timing, &timingB);
    EXPECT_EQ(fromB.seen.home, "/member/b#7");
    EXPECT_EQ(fromB.seen.core, &coreB);
    // The creating thread keeps no trace of the scopes.
    EXPECT_EQ(CurrentThreadContext().core, nullptr);
}

}  // namespace
