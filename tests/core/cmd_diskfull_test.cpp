// A put into a member whose volume fills up, on a real small file system: the open box is a
// 2 MiB tmpfs mounted in a private mount namespace of the test (the servers' threads start
// after it, so they see it too; the machine's mounts are untouched). The member answers the
// block with the disk-full code, keeps serving, and once the client has removed its target
// takes the next copy. Needs root (or CAP_SYS_ADMIN): without it the test is skipped, and
// fails where CI=true.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/command/CreateFileCommand.h"
#include "core/command/DeleteFileCommand.h"
#include "core/command/GetFileCommand.h"
#include "core/command/PutFileCommand.h"
#include "core/handlers/TransferFile.h"
#include "tests/core/support/MemberFixture.h"

namespace {

using namespace TrovCore;
using TrovTest::ReadFile;
using TrovTest::WriteFile;

constexpr uint32_t kBlock = 4u << 20;
constexpr const char* kVolumeSize = "size=2m";

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + i / 509) & 0xFF);
    return s;
}

off_t SizeOf(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_size : -1;
}

uint64_t Avail(const std::string& p) {
    struct statvfs sv {};
    return ::statvfs(p.c_str(), &sv) == 0 ? uint64_t(sv.f_bavail) * sv.f_frsize : 0;
}

class DiskFullTest : public TrovTest::MemberFixture {
protected:
    void SetUp() override {
        m_box = m_dir / "drive/box";
        TrovTest::MakeDirs(m_box);
        std::string why;
        if (::unshare(CLONE_NEWNS) != 0)
            why = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
        else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            why = std::string("private mounts: ") + std::strerror(errno);
        else if (::mount("quillora-test", m_box.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                         kVolumeSize) != 0)
            why = std::string("mount tmpfs: ") + std::strerror(errno);
        if (!why.empty()) {
            const char* ci = std::getenv("CI");
            if (ci != nullptr && std::string(ci) == "true")
                FAIL() << "a small tmpfs is needed (root in a private mount namespace): " << why;
            GTEST_SKIP() << "no small file system to fill (needs root for a tmpfs in a private "
                            "mount namespace): "
                         << why;
        }
        m_bMounted = true;
        MemberFixture::SetUp();
        SetOpenBoxes({"box"});
    }
    void TearDown() override {
        if (!m_bMounted)
            return;
        MemberFixture::TearDown();
        ::umount2(m_box.c_str(), MNT_DETACH);
    }

    uint32_t Put(const std::string& src, const std::string& target, uint64_t offset,
                 uint32_t len) {
        CPutFileCommand cmd;
        cmd.Begin(kRemoteIP, RemotePort(), src, target, NO_FILE_HANDLE, NO_FILE_HANDLE, offset,
                  len, 1, 0);
        return cmd.GetLastError();
    }
    uint32_t Create(const std::string& path, uint64_t size) {
        CCreateFileCommand c;
        c.Begin(kRemoteIP, RemotePort(), 0, 1, 1, size, path, 1, 0);
        return c.GetLastError();
    }

    std::string m_box;
    bool m_bMounted = false;
};

TEST_F(DiskFullTest, PutThatFillsTheVolumeIsDiskFullAndTheMemberKeepsServing) {
    const std::string source = m_dir / "source.bin";
    const std::string content = Pattern(kBlock);
    WriteFile(source, content);
    WriteFile(m_box + "/small.txt", "still here");
    const uint64_t empty = Avail(m_box);
    ASSERT_GT(empty, 1u << 20);
    ASSERT_LT(empty, kBlock);

    // A target made with its final size (sparse): the block lies inside the file, so it
    // passes the size check, and the volume fills up in the middle of the write.
    {
        int fd = ::open((m_box + "/target.bin").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 2 * kBlock), 0);
        ::close(fd);
    }
    EXPECT_EQ(Put(source, "box\\target.bin", 0, kBlock), (uint32_t)DISK_FULL);
    EXPECT_LT(Avail(m_box), 64u << 10) << "the volume is full now";

    // Still serving, with clear answers while the volume is full.
    std::string got;
    {
        CGetFileCommand get;
        get.Begin(kRemoteIP, RemotePort(), "box\\small.txt", "", NO_FILE_HANDLE, NO_FILE_HANDLE, 0,
                  10, 1, 0);
        EXPECT_EQ(get.GetLastError(), 0u);
        got.assign(reinterpret_cast<const char*>(get.GetFileData()), get.GetDoneSize());
    }
    EXPECT_EQ(got, "still here");
    EXPECT_EQ(Create("box\\next.bin", 1u << 20), (uint32_t)DISK_FULL);
    // An empty target with no room behind it: its block is refused before anything is
    // written (the size-plus-free-space rule), and the target stays empty.
    WriteFile(m_box + "/empty.bin", "");
    EXPECT_EQ(Put(source, "box\\empty.bin", 0, kBlock), (uint32_t)ACCESS_DENIED);
    EXPECT_EQ(SizeOf(m_box + "/empty.bin"), 0);

    // The client removes its failed target; the space comes back and the next copy works.
    for (const char* name : {"box\\target.bin", "box\\empty.bin"}) {
        CDeleteFileCommand del;
        del.Begin(kRemoteIP, RemotePort(), name, 1, 1, 0);
        EXPECT_EQ(del.GetLastError(), 0u) << name;
    }
    EXPECT_EQ(SizeOf(m_box + "/target.bin"), -1);
    EXPECT_GE(Avail(m_box) + (64u << 10), empty);
    ASSERT_EQ(Create("box\\next.bin", 1u << 20), 0u);
    EXPECT_EQ(Put(source, "box\\next.bin", 0, 1u << 20), 0u);
    EXPECT_EQ(ReadFile(m_box + "/next.bin"), content.substr(0, 1u << 20));
}

}  // namespace
