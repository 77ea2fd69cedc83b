// The companion daemon against the real disk service: udisksd on a private system bus with
// systemd-udevd and a loop device (tests/app/support/UDisksSystem.h), everything started and
// ended by the test. The loop device stands for the device's disk through a fake sysfs tree.
// Mounts use an ext4 image (this kernel has no vfat driver); the format's vfat result is
// checked with fsck.fat and mtools without mounting it. A polkit double shows the system's
// refusal reaching the sender and the user's message.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/format/FormatSkeleton.h"
#include "app/format/FormatStages.h"
#include "app/service/ServiceChannel.h"
#include "app/service/ServiceRefusal.h"
#include "app/session/ServiceSender.h"
#include "app/session/SessionObserver.h"
#include "tests/app/support/ServicedChild.h"
#include "tests/app/support/UDisksSystem.h"
#include "tests/support/FakeSysfs.h"
#include "tests/support/SkipOrFail.h"
#include "tests/support/TempDir.h"
#include "util/ipc/ShmObject.h"
#include "util/text/TextCatalogue.h"

using namespace TrovApp;
using TrovTest::RunCommand;

namespace {

// A real-mode daemon of this test (own prefix, lock, log; the fake sysfs tree names the loop
// device as the device's disk) and a channel to it.
struct RealDaemon {
    TrovTest::TempDir dir;
    std::string prefix = TrovTest::UniqueChannelPrefix();
    TrovTest::ServicedChild child;
    CServiceChannel channel;

    std::string Log() const { return TrovTest::ReadWhole(dir / "log"); }
    bool Start(const std::string& sysRoot) {
        if (TrovUtil::CShmObject::SetNamePrefix(prefix) != 1)
            return false;
        TrovTest::WriteFile(dir / "serviced.conf", "[serviced]\nsysfs_root=" + sysRoot + "\n");
        return child.Start({"--channel-prefix", prefix, "--lock-file", dir / "lock", "--log",
                            dir / "log", "--config", dir / "serviced.conf"}) &&
               channel.Open().empty();
    }
    ServiceSendResult Send(const ServiceRecord& r) { return channel.Send(r, 60000); }
    ~RealDaemon() {
        channel.Close();
        child.Stop();
        TrovUtil::CShmObject::SetNamePrefix("/quillora-");
        TrovTest::RemoveShmObjects(prefix);
    }
};

ServiceRecord Disk(ServiceRecordKind kind, const std::string& disk, const std::string& path = {}) {
    return ServiceRecord{kind, {}, {}, disk, path, {}};
}

std::vector<std::string> WaitForFormatEnd(const std::string& folder) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::vector<std::string> states;
    while (std::chrono::steady_clock::now() < until) {
        states = ParseFormatStatus(TrovTest::ReadWhole(folder + "/status"));
        if (!states.empty() && (states.back() == "done" || states.back() == "in-use" ||
                                states.back().rfind("failed", 0) == 0))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return states;
}

class ServiceUdisks : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(TrovUtil::CTextCatalogue::Instance().LoadDefault(&error)) << error;
    }
    // The fake sysfs tree: the device's disk is the loop device (no partitions).
    void DeviceIs(const TrovTest::UDisksSystem& u) {
        m_sys.Device("1-1", "13fe", "3e00");
        m_sys.Disk("1-1", u.LoopName(), u.LoopDev(), "131072");
    }
    TrovTest::FakeSysfs m_sys;
};

}  // namespace

// Release, mount, unmount and mount again, then release: the mount point is the one the
// disk service chose, reported back to the sender; the format then makes a vfat file system
// with the skeleton, hidden where it must be, and the check passes.
TEST_F(ServiceUdisks, DiskRecordsAndFormatThroughTheDiskService) {
    TrovTest::UDisksSystem u(false);
    if (!u.Ready())
        TROV_SKIP_OR_FAIL_IN_CI(u.Problem());
    DeviceIs(u);
    RealDaemon d;
    ASSERT_TRUE(d.Start(m_sys.root())) << d.Log();
    using K = ServiceRecordKind;

    ServiceSendResult r = d.Send(Disk(K::DiskRelease, u.Loop()));
    ASSERT_TRUE(r.carried()) << r.error << r.reply.text;
    r = d.Send(Disk(K::DiskMount, u.Loop(), "/home/someone/QuilloraMP"));
    ASSERT_TRUE(r.carried()) << r.reply.text << "\n" << d.Log();
    EXPECT_EQ(r.reply.outcome, ServiceOutcome::Done);
    const std::string point = r.reply.text;
    EXPECT_EQ(point.rfind("/media/", 0), 0u) << point;
    EXPECT_EQ(u.MountPoint(), point);
    std::string options;
    RunCommand({"findmnt", "-n", "-o", "OPTIONS", "--source", u.Loop()}, &options);
    for (const char* flag : {"nosuid", "nodev", "noexec"})
        EXPECT_NE(options.find(flag), std::string::npos) << options;
    // Mounted already: the same mount point again.
    r = d.Send(Disk(K::DiskMount, u.Loop()));
    EXPECT_EQ(r.reply.text, point);
    // Unmount only names the device's mount point.
    r = d.Send(Disk(K::DiskUnmount, {}, "/proc"));
    EXPECT_EQ(r.reply.reason, ServiceReason::NotDeviceDisk);
    r = d.Send(Disk(K::DiskUnmount, {}, point));
    ASSERT_TRUE(r.carried()) << r.reply.text;
    EXPECT_EQ(u.MountPoint(), "");
    ASSERT_TRUE(d.Send(Disk(K::DiskMount, u.Loop())).carried());
    r = d.Send(Disk(K::DiskRelease, u.Loop()));
    ASSERT_TRUE(r.carried()) << r.reply.text;
    EXPECT_NE(r.reply.text.find("1 unmounted"), std::string::npos) << r.reply.text;
    EXPECT_EQ(u.MountPoint(), "");

    // The format, mounted first so that the service unmounts it.
    ASSERT_TRUE(d.Send(Disk(K::DiskMount, u.Loop())).carried());
    TrovTest::TempDir work;
    ASSERT_EQ(BuildFormatSkeleton(work.path(), "My Box"), "");
    r = d.Send(Disk(K::DiskFormat, u.Loop(), work.path()));
    ASSERT_TRUE(r.carried()) << r.reply.text;
    const std::vector<std::string> states = WaitForFormatEnd(work.path());
    EXPECT_EQ(states, (std::vector<std::string>{"unmounting", "formatting", "writing", "checking",
                                                "done"}))
        << d.Log();
    EXPECT_EQ(u.MountPoint(), "");
    std::string out;
    EXPECT_EQ(RunCommand({"fsck.fat", "-n", u.Loop()}, &out), 0) << out;
    RunCommand({"blkid", "-o", "export", u.Loop()}, &out);
    EXPECT_NE(out.find("TYPE=vfat"), std::string::npos) << out;
    EXPECT_NE(out.find("LABEL=QUILLORA"), std::string::npos) << out;
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    EXPECT_EQ(RunCommand({"mdir", "-a", "-b", "-i", u.Loop(), "::/Quillora System"}, &out), 0);
    EXPECT_NE(out.find("Box.xml"), std::string::npos) << out;
    RunCommand({"mattrib", "-i", u.Loop(), "::/Quillora System"}, &out);
    EXPECT_NE(out.substr(0, out.find('/')).find('H'), std::string::npos) << out;
    unsetenv("MTOOLS_SKIP_CHECK");
    EXPECT_EQ(d.child.Stop(), 0);
}

// Each way a disk record is not carried out, once: the reply's reason, and the message the
// user sees (its catalogue text). The system's policy (the polkit double) allows nothing.
TEST_F(ServiceUdisks, RefusalsReachTheUserAsMessages) {
    TrovTest::UDisksSystem u(true);
    if (!u.Ready())
        TROV_SKIP_OR_FAIL_IN_CI(u.Problem());
    DeviceIs(u);
    RealDaemon d;
    ASSERT_TRUE(d.Start(m_sys.root())) << d.Log();
    using K = ServiceRecordKind;
    struct Row {
        ServiceRecord record;
        ServiceReason reason;
        uint32_t text;
    };
    const Row rows[] = {
        {Disk(K::DiskMount, u.Loop()), ServiceReason::NotAuthorized, kTextDiskNotAuthorized},
        {Disk(K::DiskMount, "/dev/loop-control"), ServiceReason::NotDeviceDisk, kTextNotDeviceDisk},
        {Disk(K::RunProgram, {}, "/usr/bin/true"), ServiceReason::NoProgram, kTextProgramRefused},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(ServiceRecordKindName(row.record.kind));
        const ServiceSendResult r = d.Send(row.record);
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.reply.outcome, ServiceOutcome::Refused);
        EXPECT_EQ(r.reply.reason, row.reason) << r.reply.text;
        const uint32_t text = ServiceRefusalText(row.record.kind, r);
        EXPECT_EQ(text, row.text);
        const UserMessage m = MakeUserMessage(10031, text, {}, r.reply.text);
        EXPECT_EQ(m.text.rfind(TrovUtil::LoadText(row.text), 0), 0u) << m.text;
    }
    EXPECT_EQ(u.MountPoint(), "");
    // Sent without waiting for the reply (as discovery sends routes): the user is told once.
    std::vector<UserMessage> told;
    CChannelSender sender(d.channel, [&](const UserMessage& m) { told.push_back(m); });
    EXPECT_TRUE(sender.Send(Disk(K::DiskMount, u.Loop())));
    EXPECT_TRUE(sender.Send(Disk(K::DiskMount, u.Loop())));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].textId, kTextDiskNotAuthorized);
    // Once the policy allows mounting, the same record is carried out.
    ASSERT_TRUE(u.Allow({"org.freedesktop.udisks2.filesystem-mount",
                         "org.freedesktop.udisks2.filesystem-mount-system",
                         "org.freedesktop.udisks2.filesystem-mount-other-seat"}));
    const ServiceSendResult r = d.Send(Disk(K::DiskMount, u.Loop()));
    EXPECT_TRUE(r.carried()) << r.reply.text;
    EXPECT_EQ(u.MountPoint(), r.reply.text);
    // Without the disk service on the bus: the service is missing, and the user is told so.
    d.child.Stop();
    d.channel.Close();
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    RealDaemon lonely;
    ASSERT_TRUE(lonely.Start(m_sys.root())) << lonely.Log();
    setenv("DBUS_SYSTEM_BUS_ADDRESS", u.Address().c_str(), 1);
    const ServiceSendResult missing = lonely.Send(Disk(K::DiskRelease, u.Loop()));
    EXPECT_EQ(missing.reply.reason, ServiceReason::ServiceMissing) << missing.reply.text;
    EXPECT_EQ(ServiceRefusalText(K::DiskRelease, missing), kTextDiskServiceMissing);
}
