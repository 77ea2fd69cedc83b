// Start-up in USB mode against the real disk service: the session starts, its companion
// daemon (real mode, this test's channel) asks udisksd on a private bus to mount the device's
// disk (a loop device named by a fake sysfs tree). When the system's policy (the polkit
// double) says no, start-up stops with the catalogue text that says so, instead of going on
// with an empty local folder; when it allows it, start-up gets past the drive on the mount
// point the disk service chose. The whole way, with the device simulator on loopback: from
// start-up through discovery to the end, where the disk is released.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/service/ServiceRefusal.h"
#include "app/session/Session.h"
#include "net/discovery/AdapterTable.h"
#include "tests/app/support/ServicedChild.h"
#include "tests/app/support/UDisksSystem.h"
#include "tests/net/SimFixture.h"
#include "tests/support/FakeSysfs.h"
#include "tests/support/SkipOrFail.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPort.h"
#include "util/config/IniFile.h"
#include "util/ipc/ShmObject.h"
#include "util/text/TextCatalogue.h"

using namespace TrovApp;

namespace {

class NoAdapters : public TrovNet::IAdapterSource {
public:
    bool Read(std::vector<TrovNet::AdapterInfo>& out) override {
        out.clear();
        return true;
    }
};

// The adapter behind which the device simulator answers.
class DeviceAdapter : public TrovNet::IAdapterSource {
public:
    bool Read(std::vector<TrovNet::AdapterInfo>& out) override {
        TrovNet::AdapterInfo eth;
        eth.strName = "eth9";
        eth.strDescription = "Ethernet adapter eth9";
        eth.nType = TrovNet::ADAPTER_TYPE_ETHERNET;
        eth.strAddress = "127.203.0.23";
        eth.strMask = "255.255.0.0";
        eth.strGateway = "127.203.0.1";
        out = {eth};
        return true;
    }
};

}  // namespace

TEST(ServiceStartup, DiskMountRefusalStopsStartUpWithItsMessage) {
    std::string error;
    ASSERT_TRUE(TrovUtil::CTextCatalogue::Instance().LoadDefault(&error)) << error;
    TrovTest::UDisksSystem u(true);
    if (!u.Ready())
        TROV_SKIP_OR_FAIL_IN_CI(u.Problem());
    TrovTest::FakeSysfs sys;
    sys.Device("1-1", "13fe", "3e00");
    sys.Disk("1-1", u.LoopName(), u.LoopDev(), "131072");
    TrovNet::CGateway::SetAdapterSource(std::make_shared<NoAdapters>());

    TrovTest::TempDir work, home;
    const std::string prefix = TrovTest::UniqueChannelPrefix();
    ASSERT_EQ(TrovUtil::CShmObject::SetNamePrefix(prefix), 1);
    TrovTest::WriteFile(work / "serviced.conf", "[serviced]\nsysfs_root=" + sys.root() + "\n");
    TrovTest::ServicedChild daemon;
    ASSERT_TRUE(daemon.Start({"--channel-prefix", prefix, "--lock-file", work / "lock", "--log",
                              work / "log", "--config", work / "serviced.conf"}));
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"NOUSETROV", "0"}, {"LOOPBACK_SERVER_IP", "127.66.1.1"}, {"LOGLEVEL", "-1"}})
        TrovUtil::CIniFile::WriteProfileString("MISC", key, value, home / "Misc.ini");
    SessionOptions o;
    o.home = home.path();
    o.usbSysRoot = sys.root();
    o.service.lockPath = work / "lock";
    o.timing.usbDiskSearchMs = 300;
    o.timing.gatewayRetryLimitMs = 300;
    o.timing.gatewayRetryPeriodMs = 20;

    struct Row {
        std::vector<std::string> allowed;  // the polkit double's actions
        uint32_t textId;                   // the start-up message
        bool mounted;
    };
    const Row rows[] = {
        {{}, kTextDiskNotAuthorized, false},
        // Past the drive: no device answers behind the (empty) adapter table.
        {{"org.freedesktop.udisks2.filesystem-mount",
          "org.freedesktop.udisks2.filesystem-mount-system",
          "org.freedesktop.udisks2.filesystem-mount-other-seat"},
         10203, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.textId);
        ASSERT_TRUE(u.Allow(r.allowed));
        CSession session(o);
        UserMessage failure;
        EXPECT_FALSE(session.Start(failure));
        EXPECT_EQ(failure.textId, r.textId) << failure.text;
        EXPECT_EQ(failure.captionId, 10031u);
        if (r.textId == kTextDiskNotAuthorized) {
            EXPECT_EQ(failure.text.rfind(TrovUtil::LoadText(kTextDiskNotAuthorized), 0), 0u);
        }
        EXPECT_EQ(!u.MountPoint().empty(), r.mounted) << TrovTest::ReadWhole(work / "log");
        if (r.mounted) {
            EXPECT_EQ(u.MountPoint().rfind("/media/", 0), 0u) << u.MountPoint();
        }
        session.Shutdown();
    }
    EXPECT_EQ(daemon.Stop(), 0);
    TrovNet::CGateway::SetAdapterSource(nullptr);
    TrovUtil::CShmObject::SetNamePrefix("/quillora-");
    TrovTest::RemoveShmObjects(prefix);
}

TEST(ServiceStartup, UsbModeFromStartUpToTheEndOnTheDiskServicesMount) {
    std::string error;
    ASSERT_TRUE(TrovUtil::CTextCatalogue::Instance().LoadDefault(&error)) << error;
    TrovTest::UDisksSystem u(false);
    if (!u.Ready())
        TROV_SKIP_OR_FAIL_IN_CI(u.Problem());
    TrovTest::TempDir work, home;
    TrovTest::WriteFile(work / "state", "mode=0\nssid1=L_Quillora_easy_network\n"
                                        "password1=20406080\n");
    TrovTest::SimProcess sim;
    if (!sim.Start({TrovTest::ToolPath("quillora-devicesim"), "--listen", "127.203.0.1:80",
                    "--state", work / "state"},
                   error))
        TROV_SKIP_OR_FAIL_IN_CI("the device simulator cannot listen on port 80 here: " + error);
    TrovTest::FakeSysfs sys;
    sys.Device("1-1", "13fe", "3e00");
    sys.Disk("1-1", u.LoopName(), u.LoopDev(), "131072");
    TrovTest::AddInstalledAdapter(sys, "1-2");
    TrovNet::CGateway::SetAdapterSource(std::make_shared<DeviceAdapter>());

    const std::string prefix = TrovTest::UniqueChannelPrefix();
    ASSERT_EQ(TrovUtil::CShmObject::SetNamePrefix(prefix), 1);
    TrovTest::WriteFile(work / "serviced.conf", "[serviced]\nsysfs_root=" + sys.root() + "\n");
    TrovTest::ServicedChild daemon;
    ASSERT_TRUE(daemon.Start({"--channel-prefix", prefix, "--lock-file", work / "lock", "--log",
                              work / "log", "--config", work / "serviced.conf"}));
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"NOUSETROV", "0"},
             {"PEER_PORT", std::to_string(TrovTest::TestPortBase() + 100)},
             {"LOOPBACK_SERVER_IP", "127.203.1.23"},
             {"LOGLEVEL", "-1"}})
        TrovUtil::CIniFile::WriteProfileString("MISC", key, value, home / "Misc.ini");
    SessionOptions o;
    o.home = home.path();
    o.usbSysRoot = sys.root();
    o.service.lockPath = work / "lock";
    o.timing.usbDiskSearchMs = 300;
    o.timing.deviceSettleWaitMs = 0;

    CSession session(o);
    UserMessage failure;
    ASSERT_TRUE(session.Start(failure)) << failure.text << TrovTest::ReadWhole(work / "log");
    EXPECT_EQ(session.SoftwareType(), 0u);
    // The shared drive is the disk service's mount point, with the receive box and the stores.
    const std::string point = u.MountPoint();
    ASSERT_EQ(point.rfind("/media/", 0), 0u) << point;
    EXPECT_EQ(session.Global().strRecvPath.Value(), point + "/_RECVBOX");
    EXPECT_TRUE(std::filesystem::exists(point + "/Quillora System/Box.xml"));
    EXPECT_TRUE(std::filesystem::is_empty(home / "QuilloraMP"));  // nothing on the local folder
    session.Shutdown();
    // The end with unmount: DiskRelease, as the main window sends it.
    CServiceChannel channel;
    ASSERT_EQ(channel.Open(), "");
    const ServiceSendResult released = channel.Send(
        ServiceRecord{ServiceRecordKind::DiskRelease, {}, {}, session.Global().strUsbDiskId, {}, {}});
    EXPECT_TRUE(released.carried()) << released.reply.text;
    EXPECT_EQ(u.MountPoint(), "");
    channel.Close();
    EXPECT_EQ(daemon.Stop(), 0);
    TrovNet::CGateway::SetAdapterSource(nullptr);
    TrovUtil::CShmObject::SetNamePrefix("/quillora-");
    TrovTest::RemoveShmObjects(prefix);
}
