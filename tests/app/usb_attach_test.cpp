// USB arrivals and removals while a member runs: the verdict over a fake sysfs tree, the
// polling source and its watcher (a change is seen, Stop ends the wait at once), the kernel
// uevent filter, and a running member that hears OnDeviceFatal once its device's disk leaves
// the fake tree (or one appears in Wi-Fi mode).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/monitor/SysfsPollSource.h"
#include "app/monitor/UeventSource.h"
#include "app/monitor/UsbAttachWatcher.h"
#include "app/session/DeviceAttachCheck.h"
#include "app/session/Session.h"
#include "tests/support/FakeSysfs.h"
#include "tests/support/TempDir.h"
#include "util/config/IniFile.h"
#include "util/platform/UsbDevices.h"
#include "util/text/TextCatalogue.h"

namespace {

using TrovApp::DeviceAttachCheck;
using TrovApp::DeviceAttachVerdict;

// Counts calls and lets the test wait for the next one.
class Counter {
public:
    void Hit() {
        std::lock_guard<std::mutex> g(m_lock);
        ++m_count;
        m_wake.notify_all();
    }
    bool WaitAbove(int n, int limitMs = 10000) {
        std::unique_lock<std::mutex> g(m_lock);
        return m_wake.wait_for(g, std::chrono::milliseconds(limitMs), [&] { return m_count > n; });
    }
    int Count() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_count;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    int m_count = 0;
};

// The verdict after a change, for each attachment, mode and what happens during the pause.
TEST(DeviceAttachVerdict, Table) {
    struct Case {
        const char* name;
        bool usbMode;
        int disksBefore;      // device disks in the tree when the change is judged
        int diskDuringPause;  // added while the verdict pauses
        bool formatting;
        bool pauseStopped;
        uint32_t verdict;
        int pauses;  // how often the verdict paused
    };
    const Case cases[] = {
        {"USB mode, device gone", true, 0, 0, false, false, 10225, 1},
        {"USB mode, one device", true, 1, 0, false, false, 0, 0},
        {"USB mode, two devices", true, 2, 0, false, false, 10226, 0},
        {"USB mode, the disk shows up on the second look", true, 0, 1, false, false, 0, 1},
        {"USB mode, two show up on the second look", true, 0, 2, false, false, 10226, 1},
        {"Wi-Fi mode, no device", false, 0, 0, false, false, 0, 1},
        {"Wi-Fi mode, a device attached", false, 1, 0, false, false, 10227, 0},
        {"Wi-Fi mode, the device shows up on the second look", false, 0, 1, false, false, 10227, 1},
        {"a disk format runs", true, 0, 0, true, false, 0, 0},
        {"the pause is stopped (shutdown)", true, 0, 0, false, true, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrovTest::FakeSysfs sys;
        // Another USB device is always there; it never counts.
        sys.Device("1-9", "046d", "c52b");
        int next = 0;
        const auto addDisk = [&] {
            const std::string n = std::to_string(++next);
            TrovTest::AddDeviceDisk(sys, "2-" + n, "sd" + std::string(1, char('a' + next)),
                                    "8:" + std::to_string(16 * next),
                                    "8:" + std::to_string(16 * next + 1));
        };
        for (int i = 0; i < c.disksBefore; ++i)
            addDisk();
        const TrovUtil::CUsbDeviceScanner scanner(sys.root(), std::string());
        int pauses = 0;
        DeviceAttachCheck check;
        check.usbMode = c.usbMode;
        check.formatRunning = [&] { return c.formatting; };
        check.recheckMs = 1000;
        check.pause = [&](int64_t ms) {
            EXPECT_EQ(ms, 1000);
            ++pauses;
            for (int i = 0; i < c.diskDuringPause; ++i)
                addDisk();
            return !c.pauseStopped;
        };
        EXPECT_EQ(DeviceAttachVerdict(&scanner, check), c.verdict);
        EXPECT_EQ(pauses, c.pauses);
    }
}

// A format that begins while the verdict pauses still wins: nothing is decided.
TEST(DeviceAttachVerdict, FormatStartedDuringThePause) {
    TrovTest::FakeSysfs sys;
    const TrovUtil::CUsbDeviceScanner scanner(sys.root(), std::string());
    bool formatting = false;
    DeviceAttachCheck check;
    check.formatRunning = [&] { return formatting; };
    check.pause = [&](int64_t) { return formatting = true; };
    EXPECT_EQ(DeviceAttachVerdict(&scanner, check), 0u);
}

// The polling source over a fake tree: a device plugged in, a disk appearing below the
// device, and a device removed are each one change; reading again without one is none.
TEST(SysfsPollSource, SeesEachChangeOnce) {
    TrovTest::FakeSysfs sys;
    sys.Device("1-1", "046d", "c52b");
    TrovApp::CSysfsPollSource source(sys.root(), std::string(), 10);
    ASSERT_EQ(source.Open(), "");
    EXPECT_EQ(source.Descriptor(), -1);
    EXPECT_EQ(source.PeriodMs(), 10);
    EXPECT_FALSE(source.Check());
    sys.Device("1-2", "13fe", "3e00");
    EXPECT_TRUE(source.Check());
    EXPECT_FALSE(source.Check());
    sys.Disk("1-2", "sdq", "8:64", "100");
    EXPECT_TRUE(source.Check());
    EXPECT_FALSE(source.Check());
    ASSERT_EQ(unlink(sys.listed("1-1").c_str()), 0);
    EXPECT_TRUE(source.Check());
    EXPECT_FALSE(source.Check());

    TrovApp::CSysfsPollSource missing(sys.root() + "/missing", std::string(), 10);
    EXPECT_NE(missing.Open(), "");
}

// The watcher on the polling source reports a change of the fake tree from its thread.
TEST(UsbAttachWatcher, PollingWatcherReportsAFakeTreeChange) {
    TrovTest::FakeSysfs sys;
    auto watcher = TrovApp::CUsbAttachWatcher::MakeDefault(sys.root(), std::string(), 10);
    Counter changes;
    std::string error;
    ASSERT_TRUE(watcher->Start([&] { changes.Hit(); }, &error)) << error;
    EXPECT_EQ(watcher->SourceName(), "sysfs polling");  // a fake root is never the kernel's
    TrovTest::AddDeviceDisk(sys, "1-1", "sdx", "8:16", "8:17");
    EXPECT_TRUE(changes.WaitAbove(0)) << "the arrival was not seen";
    watcher->Stop();
    EXPECT_FALSE(watcher->IsRunning());
    EXPECT_EQ(watcher->SourceName(), "");
}

// Stop wakes the watcher at once, although its next look is ten minutes away; a source
// that does not open is passed over, and none at all is an error.
TEST(UsbAttachWatcher, StopWakesAtOnceAndMissingSourcesFail) {
    TrovTest::FakeSysfs sys;
    std::vector<std::unique_ptr<TrovApp::IDeviceChangeSource>> sources;
    sources.push_back(
        std::make_unique<TrovApp::CSysfsPollSource>(sys.root() + "/missing", std::string(), 10));
    sources.push_back(
        std::make_unique<TrovApp::CSysfsPollSource>(sys.root(), std::string(), 600000));
    TrovApp::CUsbAttachWatcher watcher(std::move(sources));
    ASSERT_TRUE(watcher.Start([] {}));
    auto stopped = std::async(std::launch::async, [&] { watcher.Stop(); });
    // A generous bound against the ten minutes of the period.
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    stopped.wait();

    std::vector<std::unique_ptr<TrovApp::IDeviceChangeSource>> none;
    none.push_back(
        std::make_unique<TrovApp::CSysfsPollSource>(sys.root() + "/missing", std::string(), 10));
    TrovApp::CUsbAttachWatcher broken(std::move(none));
    std::string error;
    EXPECT_FALSE(broken.Start([] {}, &error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

// Which kernel messages are news: add and remove of usb and block devices, as the kernel
// writes them; other actions, subsystems, udev's own messages and cut messages are not.
TEST(UeventSource, FilterOnActionAndSubsystem) {
    struct Case {
        std::string message;
        bool news;
    };
    const auto msg = [](std::initializer_list<std::string> fields) {
        std::string m;
        for (const std::string& f : fields)
            m += f + '\0';
        return m;
    };
    const Case cases[] = {
        {msg({"add@/devices/pci0000:00/usb1/1-1", "ACTION=add", "DEVPATH=/devices/usb1/1-1",
              "SUBSYSTEM=usb", "DEVTYPE=usb_device", "SEQNUM=1201"}),
         true},
        {msg({"remove@/devices/virtual/block/sdb", "ACTION=remove", "SUBSYSTEM=block"}), true},
        {msg({"change@/devices/virtual/block/sdb", "ACTION=change", "SUBSYSTEM=block"}), false},
        {msg({"bind@/devices/usb1/1-1/1-1:1.0", "ACTION=bind", "SUBSYSTEM=usb"}), false},
        {msg({"add@/devices/virtual/net/veth0", "ACTION=add", "SUBSYSTEM=net"}), false},
        {msg({"libudev", "ACTION=add", "SUBSYSTEM=usb"}), false},
        {msg({"add@/devices/usb1/1-1", "ACTION=add"}), false},
        {std::string("add@/devices/usb1/1-1\0ACTION=add\0SUBSYSTEM=us", 44), false},
        {std::string(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.substr(0, c.message.find('\0')));
        EXPECT_EQ(TrovApp::CUeventSource::IsAttachEvent(c.message.data(), c.message.size()),
                  c.news);
    }
}

// The kernel's uevent socket opens and is waited on without a period.
TEST(UeventSource, Opens) {
    TrovApp::CUeventSource source;
    const std::string error = source.Open();
    // The build machines receive uevents; only a developer's restricted sandbox may not.
    if (!error.empty() && std::getenv("CI") != nullptr)
        FAIL() << "kernel uevents cannot be received: " << error;
    if (!error.empty())
        GTEST_SKIP() << "this machine does not let the test receive kernel uevents: " << error;
    EXPECT_GE(source.Descriptor(), 0);
    EXPECT_LT(source.PeriodMs(), 0);
    source.Close();
    EXPECT_EQ(source.Descriptor(), -1);
}

// What the member reports.
class FatalRecorder : public TrovApp::ISessionObserver {
public:
    void OnDeviceFatal(uint32_t textId) override {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_texts.push_back(textId);
        }
        m_count.Hit();
    }
    std::vector<uint32_t> Texts() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_texts;
    }
    Counter m_count;

private:
    std::mutex m_lock;
    std::vector<uint32_t> m_texts;
};

// A member of the fixed set-up in USB (0) or Wi-Fi (1) mode whose device watch polls the fake
// sysfs tree quickly; its home is home.
std::unique_ptr<TrovApp::CSession> MakeWatchedSession(const TrovTest::TempDir& home,
                                                      const TrovTest::FakeSysfs& sys,
                                                      int softwareType, const std::string& ip,
                                                      const std::string& loopback, uint32_t port) {
    TrovTest::MakeDirs(home / "drive");
    const auto set = [&](const std::string& k, const std::string& v) {
        TrovUtil::CIniFile::WriteProfileString("MISC", k, v, home / "Misc.ini");
    };
    set("NOUSETROV", "1");
    set("SOFTWARE_TYPE", std::to_string(softwareType));
    set("TROV_DRIVE", home / "drive");
    set("LOCAL_IP", ip);
    set("LOOPBACK_SERVER_IP", loopback);
    set("PEER_PORT", std::to_string(port));
    set("LOGLEVEL", "-1");
    TrovTest::WriteFile(home / "Member.xml", "<?xml version=\"1.0\"?>\n");
    TrovApp::SessionOptions o;
    o.home = home.path();
    o.usbSysRoot = sys.root();
    o.timing.usbPollPeriodMs = 20;
    o.timing.deviceRecheckMs = 50;
    return std::make_unique<TrovApp::CSession>(o);
}

// A running member (the fixed set-up with a fake sysfs tree to watch): in USB mode its
// device's disk leaves the tree and it hears 10225 once; in Wi-Fi mode a device is plugged
// in and it hears 10227. Before start-up nothing is watched.
TEST(UsbAttachSession, ReportsTheFatalChangeOnce) {
    std::string error;
    ASSERT_TRUE(TrovUtil::CTextCatalogue::Instance().LoadDefault(&error)) << error;
    struct Case {
        const char* name;
        int softwareType;
        bool diskAtStart;
        uint32_t verdict;
    };
    const Case cases[] = {
        {"USB mode: the device goes", 0, true, 10225},
        {"Wi-Fi mode: a device comes", 1, false, 10227},
    };
    const uint32_t port = 20000 + static_cast<uint32_t>((getpid() + 733) % 20000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrovTest::FakeSysfs sys;
        if (c.diskAtStart)
            TrovTest::AddDeviceDisk(sys, "1-1", "sdx", "8:16", "8:17");
        TrovTest::TempDir home;
        auto owned =
            MakeWatchedSession(home, sys, c.softwareType, "127.67.0.2", "127.67.1.2", port);
        TrovApp::CSession& session = *owned;
        FatalRecorder fatal;
        session.AddObserver(&fatal);

        TrovApp::UserMessage failure;
        ASSERT_TRUE(session.Start(failure)) << failure.text;
        EXPECT_FALSE(session.DeviceFatal());
        if (c.diskAtStart)
            ASSERT_EQ(unlink(sys.listed("1-1").c_str()), 0);
        else
            TrovTest::AddDeviceDisk(sys, "1-1", "sdx", "8:16", "8:17");
        ASSERT_TRUE(fatal.m_count.WaitAbove(0)) << "no verdict";
        EXPECT_EQ(fatal.Texts(), std::vector<uint32_t>{c.verdict});
        EXPECT_TRUE(session.DeviceFatal());
        // Later changes are not reported again.
        sys.Device("3-1", "046d", "c52b");
        TrovTest::AddDeviceDisk(sys, "3-2", "sdy", "8:32", "8:33");
        TrovTest::AddDeviceDisk(sys, "3-3", "sdz", "8:48", "8:49");
        EXPECT_FALSE(fatal.m_count.WaitAbove(1, 300));
        session.Shutdown();
        EXPECT_EQ(fatal.Texts(), std::vector<uint32_t>{c.verdict});
    }
}

// During a disk format a removal is ignored; once the format is over the next change counts.
TEST(UsbAttachSession, IgnoredWhileTheDiskIsFormatted) {
    std::string error;
    ASSERT_TRUE(TrovUtil::CTextCatalogue::Instance().LoadDefault(&error)) << error;
    TrovTest::FakeSysfs sys;
    TrovTest::AddDeviceDisk(sys, "1-1", "sdx", "8:16", "8:17");
    TrovTest::TempDir home;
    auto owned = MakeWatchedSession(home, sys, 0, "127.67.0.3", "127.67.1.3",
                                    20000 + static_cast<uint32_t>((getpid() + 977) % 20000));
    TrovApp::CSession& session = *owned;
    FatalRecorder fatal;
    session.AddObserver(&fatal);
    TrovApp::UserMessage failure;
    ASSERT_TRUE(session.Start(failure)) << failure.text;

    session.SetDiskFormatRunning(true);
    ASSERT_EQ(unlink(sys.listed("1-1").c_str()), 0);
    EXPECT_FALSE(fatal.m_count.WaitAbove(0, 300));
    session.SetDiskFormatRunning(false);
    sys.Device("3-1", "046d", "c52b");  // the next change, with the disk still gone
    ASSERT_TRUE(fatal.m_count.WaitAbove(0));
    EXPECT_EQ(fatal.Texts(), std::vector<uint32_t>{10225});
    session.Shutdown();
}

}  // namespace
