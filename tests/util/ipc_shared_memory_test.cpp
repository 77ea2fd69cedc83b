// The shared-memory block: the process-wide size, opening versus creating, the write position
// at the block's end, text as UTF-16 units, copies, the write permission (also across
// processes and with a holder that died) and the access of what Init creates.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "util/ipc/NamedEvent.h"
#include "util/ipc/SharedMemory.h"
#include "util/ipc/ShmObject.h"

using namespace TrovUtil;

namespace {

// The size every test asks for first: the first Init of the process fixes it.
constexpr unsigned kSize = 4096;

// Gives every test its own name prefix and removes every shm object it made.
class IpcSharedMemory : public ::testing::Test {
protected:
    void SetUp() override {
        static int s_test = 0;
        m_prefix = "/quillora-test-" + std::to_string(getpid()) + "-" + std::to_string(++s_test) +
                   "-";
        ASSERT_EQ(CShmObject::SetNamePrefix(m_prefix), 1);
    }
    void TearDown() override {
        if (DIR* d = opendir("/dev/shm")) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (!name.starts_with(m_prefix.substr(1))) continue;
                EXPECT_EQ(name.find(".new-"), std::string::npos) << "temporary left: " << name;
                shm_unlink(("/" + name).c_str());
            }
            closedir(d);
        }
        CShmObject::SetNamePrefix("/quillora-");
    }
    static bool Stat(const std::string& name, struct stat& st) {
        return stat(("/dev/shm" + CShmObject::ObjectName(name)).c_str(), &st) == 0;
    }

    std::string m_prefix;
};

using TrovTest::Child;
using TrovTest::ExitCode;
using TrovTest::Pipe;

}  // namespace

TEST_F(IpcSharedMemory, FirstSizeHoldsForTheProcess) {
    CSharedMemory a, b;
    ASSERT_EQ(a.Init(kSize, "A", 0), 1);
    ASSERT_EQ(b.Init(kSize * 2, "B", 0), 1);
    EXPECT_EQ(b.GetSize(), kSize);
    struct stat st {};
    ASSERT_TRUE(Stat("B", st));
    EXPECT_EQ(st.st_size, kSize);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(IpcSharedMemory, OpeningNeedsABlockOfTheSize) {
    CSharedMemory m;
    EXPECT_EQ(m.Init(kSize, "Nobody", 1), 0);
    EXPECT_EQ(m.GetDataPtr(), nullptr);
    EXPECT_EQ(m.Write("x", 1), 0);
    EXPECT_EQ(m.Zero(1), 0);

    // A smaller object under the name: opening fails; creating replaces it, as nobody holds it.
    const std::string shm = CShmObject::ObjectName("Small");
    const int fd = shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kSize / 2), 0);
    close(fd);
    EXPECT_EQ(m.Init(kSize, "Small", 1), 0);
    ASSERT_EQ(m.Init(kSize, "Small", 0), 1);
    struct stat st {};
    ASSERT_TRUE(Stat("Small", st));
    EXPECT_EQ(st.st_size, kSize);

    CSharedMemory other;
    EXPECT_EQ(other.Init(kSize, "Small", 1), 1);
}

TEST_F(IpcSharedMemory, WritesStopAtTheEndOfTheBlock) {
    CSharedMemory m;
    ASSERT_EQ(m.Init(kSize, "Block", 0), 1);
    unsigned char* data = m.GetDataPtr();
    ASSERT_NE(data, nullptr);
    std::memset(data, 0xAA, kSize);

    m.SetCurPos(kSize + 10);
    EXPECT_EQ(m.GetCurPos(), kSize - 1);
    m.SetCurPos(kSize);
    EXPECT_EQ(m.GetCurPos(), kSize - 1);
    EXPECT_EQ(m.Write("xy", 2), 0);  // one byte of room
    EXPECT_EQ(m.GetCurPos(), kSize - 1);
    EXPECT_EQ(data[kSize - 1], 0xAA);
    EXPECT_EQ(m.Zero(2), 0);
    EXPECT_EQ(data[kSize - 1], 0xAA);

    m.SetCurPos(100);
    EXPECT_EQ(m.Zero(kSize - 100), 1);  // all the room, position kept
    EXPECT_EQ(m.GetCurPos(), 100u);
    EXPECT_EQ(data[99], 0xAA);
    EXPECT_EQ(data[kSize - 1], 0);

    const std::vector<unsigned char> fill(kSize - 100, 0x5C);
    EXPECT_EQ(m.Write(fill.data(), kSize - 100), 1);  // exactly the room left
    EXPECT_EQ(m.GetCurPos(), kSize);
    EXPECT_EQ(data[kSize - 1], 0x5C);
    EXPECT_EQ(m.Write("z", 1), 0);
    EXPECT_EQ(m.Write(std::string("")), 1);  // nothing still fits
    EXPECT_EQ(m.GetCurPos(), kSize);
}

TEST_F(IpcSharedMemory, TextIsWrittenAsUtf16Units) {
    CSharedMemory m;
    ASSERT_EQ(m.Init(kSize, "Text", 0), 1);
    std::memset(m.GetDataPtr(), 0xFF, 16);
    m.SetCurPos(2);
    ASSERT_EQ(m.Write(std::string("A\xC3\xA9\xF0\x9F\x98\x80")), 1);  // A, e acute, an emoji
    const unsigned char expected[] = {0xFF, 0xFF, 0x41, 0x00, 0xE9, 0x00, 0x3D,
                                      0xD8, 0x00, 0xDE, 0xFF, 0xFF};  // no terminator
    EXPECT_EQ(std::memcmp(m.GetDataPtr(), expected, sizeof expected), 0);
    EXPECT_EQ(m.GetCurPos(), 10u);
    EXPECT_EQ(m.Write(std::string("bad \xFF")), 0);
    EXPECT_EQ(m.GetCurPos(), 10u);
    EXPECT_EQ(m.GetDataPtr()[10], 0xFF);
}

TEST_F(IpcSharedMemory, CopiesShareOneMapping) {
    CSharedMemory copy;
    {
        CSharedMemory original;
        ASSERT_EQ(original.Init(kSize, "Copied", 0), 1);
        original.SetCurPos(8);
        copy = original;
        copy = copy;
        EXPECT_EQ(copy.GetDataPtr(), original.GetDataPtr());
        EXPECT_EQ(copy.GetCurPos(), 8u);
    }
    // The mapping outlives the object it was copied from.
    ASSERT_EQ(copy.Write("abc", 3), 1);
    CSharedMemory reader;
    ASSERT_EQ(reader.Init(kSize, "Copied", 1), 1);
    EXPECT_EQ(std::memcmp(reader.GetDataPtr() + 8, "abc", 3), 0);
}

TEST_F(IpcSharedMemory, WritePermissionIsOneLock) {
    CSharedMemory m;
    EXPECT_EQ(m.CanWrite(), 0);  // before any Init: no permission to take
    ASSERT_EQ(m.Init(kSize, "Perm", 0), 1);
    EXPECT_EQ(m.CanWrite(), 1);
    EXPECT_EQ(m.CanWrite(), 0);
    EXPECT_EQ(m.WaitCanWrite(50), 0);  // a limit ends the wait for a holder that stays
    m.EnableWrite();
    EXPECT_EQ(m.WaitCanWrite(), 1);
    m.EnableWrite();
}

TEST_F(IpcSharedMemory, ChildWritesParentReads) {
    CSharedMemory m;
    ASSERT_EQ(m.Init(kSize, "Channel", 0), 1);
    CNamedEvent done;
    ASSERT_EQ(done.Create("ChannelDone", EventKind::AutoReset, false), 1);
    const pid_t child = Child([] {
        CSharedMemory mine;
        CNamedEvent signal;
        if (!mine.Init(kSize, "Channel", 1) || !signal.Open("ChannelDone", EventKind::AutoReset))
            return 1;
        if (!mine.WaitCanWrite(30000)) return 2;
        const int32_t words[2] = {1, 2};
        mine.Write(words, sizeof words);
        mine.SetCurPos(40);
        mine.Write(std::string("10.0.0.1"));
        mine.EnableWrite();
        return signal.Set() ? 0 : 3;
    });
    EXPECT_EQ(done.Wait(30000), EventWait::Signalled);
    EXPECT_EQ(ExitCode(child), 0);
    const unsigned char* data = m.GetDataPtr();
    int32_t words[2];
    std::memcpy(words, data, sizeof words);
    EXPECT_EQ(words[0], 1);
    EXPECT_EQ(words[1], 2);
    const unsigned char address[] = {'1', 0, '0', 0, '.', 0, '0', 0, '.', 0, '0', 0, '.', 0, '1', 0};
    EXPECT_EQ(std::memcmp(data + 40, address, sizeof address), 0);
    EXPECT_EQ(m.CanWrite(), 1);  // given back by the child
    m.EnableWrite();
}

// Two processes of two threads each count in the block, each step under the permission.
TEST_F(IpcSharedMemory, PermissionExcludesOtherWriters) {
    constexpr int kSteps = 5000;
    CSharedMemory m;
    ASSERT_EQ(m.Init(kSize, "Count", 0), 1);
    const auto count = [] {
        std::atomic<bool> ok{true};
        const auto worker = [&ok] {
            CSharedMemory mine;
            if (!mine.Init(kSize, "Count", 1)) {
                ok = false;
                return;
            }
            auto* counter = reinterpret_cast<volatile uint32_t*>(mine.GetDataPtr());
            for (int i = 0; i < kSteps && ok; ++i) {
                if (!mine.WaitCanWrite(30000)) ok = false;
                *counter = *counter + 1;
                mine.EnableWrite();
            }
        };
        std::thread a(worker), b(worker);
        a.join();
        b.join();
        return ok.load();
    };
    const pid_t child = Child([&] { return count() ? 0 : 1; });
    EXPECT_TRUE(count());
    EXPECT_EQ(ExitCode(child), 0);
    uint32_t total = 0;
    std::memcpy(&total, m.GetDataPtr(), sizeof total);
    EXPECT_EQ(total, 4u * kSteps);
}

// A writer that ends while holding the permission: a live holder keeps it, a waiter takes it
// over once the holder has ended (here before the parent has reaped it).
TEST_F(IpcSharedMemory, PermissionOfAWriterThatDied) {
    CSharedMemory m;
    ASSERT_EQ(m.Init(kSize, "Dying", 0), 1);
    Pipe taken, release;
    const pid_t child = Child([&] {
        CSharedMemory mine;
        if (!mine.Init(kSize, "Dying", 1) || !mine.CanWrite()) return 1;
        taken.Put('H');
        release.CloseWrite();
        release.Get();
        return 0;  // ends without EnableWrite
    });
    taken.CloseWrite();
    release.CloseRead();
    ASSERT_EQ(taken.Get(), 'H');
    EXPECT_EQ(m.CanWrite(), 0);
    release.CloseWrite();
    EXPECT_EQ(m.WaitCanWrite(30000), 1);
    EXPECT_EQ(ExitCode(child), 0);
    EXPECT_EQ(m.CanWrite(), 0);  // held by this process now
    m.EnableWrite();
}

TEST_F(IpcSharedMemory, AccessOfWhatInitCreates) {
    const gid_t group = geteuid() == 0 ? 4242 : getegid();
    {
        CSharedMemory refused;
        EXPECT_EQ(refused.Init(kSize, "Open", 0, {{0666, group}, -1}), 0);
        struct stat st {};
        EXPECT_FALSE(Stat("Open", st));
    }
    const mode_t oldMask = umask(0077);
    CSharedMemory m;
    const int created = m.Init(kSize, "Group", 0, {{0660, group}, -1});
    umask(oldMask);
    ASSERT_EQ(created, 1);
    for (const char* name :
         {"Group", CSharedMemory::kSyncEventName, CSharedMemory::kInitSyncEventName}) {
        struct stat st {};
        ASSERT_TRUE(Stat(name, st)) << name;
        EXPECT_EQ(st.st_mode & 07777, 0660u) << name;
        EXPECT_EQ(st.st_gid, group) << name;
    }
}
