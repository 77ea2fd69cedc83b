// The "Format Device Disk" command below the windows (CDiskFormat) on a running member in the
// fixed set-up: the device's disk comes from a fake sysfs tree; the declined paths (no disk,
// two disks, a No to either confirmation or to stopping the file jobs) send nothing; as root a
// full run formats a loop device through the real daemon and the real udisksd on a private
// bus, reports its stages, "mounts" the new file system by copying it out with mtools (this
// kernel has no vfat) and reopens the box stores on it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <map>
#include <mutex>

#include "app/fileops/FileOpeMgr.h"
#include "app/fileops/FileOpeObj.h"
#include "app/format/DiskFormat.h"
#include "app/session/Session.h"
#include "core/store/BoxManager.h"
#include "core/store/BoxOrderManager.h"
#include "tests/support/FakeSysfs.h"
#include "tests/support/SkipOrFail.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPort.h"
#include "util/config/IniFile.h"
#include "util/ipc/ShmObject.h"
#include "util/text/TextCatalogue.h"

#include "tests/app/support/ServicedChild.h"
#include "tests/app/support/UDisksSystem.h"

using namespace TrovApp;
using TrovTest::RunCommand;

namespace {

// Answers confirmations by text number (others: their safe default) and keeps every question.
class ConfirmAsker : public IAskUser {
public:
    void Answer(uint32_t textId, TrovApp::Answer a) {
        std::lock_guard<std::mutex> g(m_lock);
        m_answers[textId] = a;
    }
    void Ask(const Question& q, Done done) override {
        Reply r;
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_asked.push_back(q);
            const auto it = m_answers.find(q.textId);
            r.answer = it != m_answers.end() ? it->second : q.safeDefault;
        }
        done(r);
    }
    // The confirmations asked, as (caption, text); start-up's own questions are left out.
    std::vector<std::pair<uint32_t, uint32_t>> Asked() {
        std::lock_guard<std::mutex> g(m_lock);
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const Question& q : m_asked) {
            if (q.id != QuestionId::Confirm)
                continue;
            EXPECT_EQ(q.answers, (std::vector<TrovApp::Answer>{Answer::Yes, Answer::No}));
            EXPECT_EQ(q.safeDefault, Answer::No);
            out.emplace_back(q.captionId, q.textId);
        }
        return out;
    }

private:
    std::mutex m_lock;
    std::map<uint32_t, TrovApp::Answer> m_answers;
    std::vector<Question> m_asked;
};

// Keeps every record; DiskFormat goes to the test daemon with the loop device in place of the
// fake tree's disk name (the daemon's own fake tree names the loop device as the device's).
class ImageSender : public IServiceSender {
public:
    CServiceChannel* channel = nullptr;
    std::string image;
    bool Send(const ServiceRecord& r) override {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_records.push_back(r);
        }
        if (channel == nullptr)
            return true;
        ServiceRecord c = r;
        c.disk = image;
        return channel->Send(c, 10000).ok();
    }
    std::vector<ServiceRecord> Records() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_records;
    }

private:
    std::mutex m_lock;
    std::vector<ServiceRecord> m_records;
};

class BoxesChanged : public ISessionObserver {
public:
    void OnBoxesChanged() override { ++count; }
    std::atomic<int> count{0};
};

// A job on this PC's drive that runs until it is cancelled.
class HeldJob : public CFileOpeObj {
public:
    explicit HeldJob(const FileOpeEnv& env) : CFileOpeObj(env, JobKind::Delete, 10047) {}
    void Run() override {
        StopSignal().SleepFor(-1);
        ReportEnd();
    }
};

uint32_t FreePort() {
    static uint32_t next = TrovTest::TestPortBase() + 100;
    return next++;
}

class FormatDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(TrovUtil::CTextCatalogue::Instance().LoadDefault(&error)) << error;
        m_drive = m_home / "drive";
        TrovTest::MakeDirs(m_drive);
        const std::string ini = m_home / "Misc.ini";
        for (const auto& [k, v] :
             std::map<std::string, std::string>{{"NOUSETROV", "1"},
                                                {"SOFTWARE_TYPE", "0"},
                                                {"TROV_DRIVE", m_drive},
                                                {"LOCAL_IP", "127.63.0.2"},
                                                {"LOOPBACK_SERVER_IP", "127.63.1.2"},
                                                {"PEER_PORT", std::to_string(FreePort())},
                                                {"LOGLEVEL", "-1"}})
            TrovUtil::CIniFile::WriteProfileString("MISC", k, v, ini);
        TrovTest::WriteFile(m_home / "Member.xml", "<?xml version=\"1.0\"?>\n");
        SessionOptions o;
        o.home = m_home.path();
        o.asker = &m_asker;
        m_session = std::make_unique<CSession>(o);
        m_session->AddObserver(&m_boxes);
        UserMessage failure;
        ASSERT_TRUE(m_session->Start(failure)) << failure.text;
    }
    void TearDown() override {
        if (m_session) {
            m_session->RemoveObserver(&m_boxes);
            m_session->Shutdown();
        }
    }
    DiskFormatOptions Options() {
        DiskFormatOptions o;
        o.usbSysRoot = m_sys.root();
        o.usbMountInfo = "\n";
        o.sender = &m_sender;
        o.remount = [this](const std::string& disk, const std::string& folder) {
            m_remounts.push_back(disk + " " + folder);
            return m_remount ? m_remount(folder) : true;
        };
        o.limitMs = 120000;
        return o;
    }
    std::vector<std::string> Boxes() {
        std::vector<TrovCore::CBox> boxes;
        m_session->Run([&] {
            return TrovCore::CBoxManager::Instance().GetBoxes(TrovCore::CBoxManager::BOX_ALL, 0,
                                                              boxes);
        });
        std::vector<std::string> names;
        for (const auto& b : boxes)
            names.push_back(b.GetName() + (b.IsOpen() ? " open" : ""));
        return names;
    }
    uint64_t StartHeldJob() {
        CFileOpeMgr* jobs = m_session->FileOperations();
        EXPECT_NE(jobs, nullptr);
        const uint64_t id = jobs->StartJob(std::make_unique<HeldJob>(jobs->Env()));
        EXPECT_TRUE(jobs->IsLocalDriveBusy());
        return id;
    }

    TrovTest::TempDir m_home;
    std::string m_drive;
    TrovTest::FakeSysfs m_sys;
    ConfirmAsker m_asker;
    ImageSender m_sender;
    BoxesChanged m_boxes;
    std::unique_ptr<CSession> m_session;
    std::vector<std::string> m_remounts;
    std::function<bool(const std::string&)> m_remount;
};

}  // namespace

// Every way the command ends before anything is sent: nothing formatted, the flag cleared,
// the stores as they were.
TEST_F(FormatDiskTest, DeclinedPathsSendNothing) {
    const std::vector<std::string> before = Boxes();
    ASSERT_FALSE(before.empty());
    struct Case {
        const char* name;
        int disks;
        std::map<uint32_t, Answer> answers;
        bool busy;
        std::vector<std::pair<uint32_t, uint32_t>> asked;
    } cases[] = {
        {"no disk", 0, {}, false, {}},
        {"two disks", 2, {{10801, Answer::Yes}, {10800, Answer::Yes}}, false, {}},
        {"no to the first", 1, {{10801, Answer::No}}, false, {{10057, 10801}}},
        {"no to the second",
         1,
         {{10801, Answer::Yes}, {10800, Answer::No}},
         false,
         {{10057, 10801}, {10057, 10800}}},
        {"jobs go on",
         1,
         {{10801, Answer::Yes}, {10800, Answer::Yes}, {10039, Answer::No}},
         true,
         {{10057, 10801}, {10057, 10800}, {10040, 10039}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfirmAsker asker;
        for (const auto& [id, a] : c.answers)
            asker.Answer(id, a);
        m_session = nullptr;  // a fresh member for each case, with its own asker
        TrovTest::FakeSysfs sys;
        for (int i = 0; i < c.disks; ++i)
            TrovTest::AddDeviceDisk(
                sys, "1-" + std::to_string(i + 1), std::string("sd") + char('x' + i),
                "8:" + std::to_string(16 * i), "8:" + std::to_string(16 * i + 1));
        SessionOptions o;
        o.home = m_home.path();
        o.asker = &asker;
        m_session = std::make_unique<CSession>(o);
        UserMessage failure;
        ASSERT_TRUE(m_session->Start(failure)) << failure.text;
        uint64_t job = c.busy ? StartHeldJob() : 0;
        std::vector<FormatStage> stages;
        DiskFormatOptions options = Options();
        options.usbSysRoot = sys.root();
        CDiskFormat format(*m_session, options);
        const FormatOutcome out = format.Run([&](FormatStage s, uint32_t) { stages.push_back(s); });
        EXPECT_EQ(out.result, FormatResult::NotRun) << out.detail;
        EXPECT_EQ(out.message.textId, 0u);
        EXPECT_TRUE(stages.empty());
        EXPECT_EQ(asker.Asked(), c.asked);
        EXPECT_TRUE(m_sender.Records().empty());
        EXPECT_FALSE(m_session->DiskFormatRunning());
        EXPECT_EQ(Boxes(), before);
        if (job != 0) {
            EXPECT_TRUE(m_session->FileOperations()->IsLocalDriveBusy());  // not cancelled
            m_session->FileOperations()->CancelJob(job);
            EXPECT_TRUE(m_session->FileOperations()->WaitForJob(job, 10000));
        }
        m_session->Shutdown();
        m_session = nullptr;
    }
}

// A whole run as root: the jobs on the drive are stopped, the image formatted through the
// daemon, its content becomes the drive, and the stores reopen there.
TEST_F(FormatDiskTest, FullRunFormatsAndReopensTheStores) {
    // The disk service on a private bus; its loop device is the daemon's device disk.
    TrovTest::UDisksSystem u(false);
    if (!u.Ready())
        TROV_SKIP_OR_FAIL_IN_CI(u.Problem());
    if (RunCommand({"sh", "-c", "command -v mcopy && command -v fsck.fat"}) != 0)
        TROV_SKIP_OR_FAIL_IN_CI("needs dosfstools and mtools");
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    TrovTest::AddDeviceDisk(m_sys, "1-1", "sdx", "8:0", "8:1");
    ASSERT_EQ(
        m_session->Run([] { return TrovCore::CBoxManager::Instance().CreateBox("Old Box", 1); }),
        1);

    TrovTest::TempDir work;
    TrovTest::FakeSysfs daemonSys;
    daemonSys.Device("1-1", "13fe", "3e00");
    daemonSys.Disk("1-1", u.LoopName(), u.LoopDev(), "131072");
    const std::string image = u.Loop();
    const std::string prefix = TrovTest::UniqueChannelPrefix();
    ASSERT_EQ(TrovUtil::CShmObject::SetNamePrefix(prefix), 1);
    TrovTest::WriteFile(work / "serviced.conf", "[serviced]\nsysfs_root=" + daemonSys.root() + "\n");
    TrovTest::ServicedChild daemon;
    ASSERT_TRUE(daemon.Start({"--channel-prefix", prefix, "--lock-file", work / "lock", "--log",
                              work / "log", "--config", work / "serviced.conf"}))
        << TrovTest::ReadWhole(work / "log");
    CServiceChannel channel;
    ASSERT_EQ(channel.Open(), "");
    m_sender.channel = &channel;
    m_sender.image = image;
    // "Mounting": the drive folder gets the new file system's content.
    m_remount = [&](const std::string& folder) {
        for (const auto& e : std::filesystem::directory_iterator(folder))
            std::filesystem::remove_all(e.path());
        return RunCommand({"mcopy", "-s", "-n", "-i", image, "::/*", folder + "/"}) == 0;
    };

    m_asker.Answer(10801, Answer::Yes);
    m_asker.Answer(10800, Answer::Yes);
    m_asker.Answer(10039, Answer::Yes);
    const uint64_t job = StartHeldJob();
    std::vector<FormatStage> stages;
    bool flagSeen = true;
    CDiskFormat format(*m_session, Options());
    std::promise<FormatOutcome> ended;
    format.Start(
        [&](FormatStage s, uint32_t textId) {
            stages.push_back(s);
            EXPECT_EQ(textId, FormatStageTextId(s));
            flagSeen = flagSeen && m_session->DiskFormatRunning();
            if (s == FormatStage::Unmounting) {
                EXPECT_FALSE(format.Cancel());  // sent: too late
            }
        },
        [&](const FormatOutcome& out) { ended.set_value(out); });
    auto result = ended.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    format.Wait();
    const FormatOutcome out = result.get();

    EXPECT_EQ(out.result, FormatResult::Done) << out.detail << TrovTest::ReadWhole(work / "log");
    EXPECT_EQ(out.message.textId, 10233u);
    EXPECT_EQ(out.message.captionId, 10057u);
    EXPECT_FALSE(out.message.error);
    EXPECT_EQ(stages, (std::vector<FormatStage>{FormatStage::Preparing, FormatStage::Unmounting,
                                                FormatStage::Formatting, FormatStage::Writing,
                                                FormatStage::Checking, FormatStage::Reopening}));
    EXPECT_TRUE(flagSeen);
    EXPECT_EQ(m_asker.Asked(), (std::vector<std::pair<uint32_t, uint32_t>>{
                                   {10057, 10801}, {10057, 10800}, {10040, 10039}}));
    EXPECT_FALSE(m_session->DiskFormatRunning());
    EXPECT_TRUE(m_session->FileOperations()->WaitForJob(job, 0));  // cancelled and waited for
    ASSERT_EQ(m_sender.Records().size(), 1u);
    EXPECT_EQ(m_sender.Records()[0].kind, ServiceRecordKind::DiskFormat);
    EXPECT_EQ(m_sender.Records()[0].disk, "/dev/sdx1");
    EXPECT_EQ(m_remounts, (std::vector<std::string>{"/dev/sdx1 " + m_drive}));

    // The stores work on the new drive: the one default box, open; an empty order held open.
    EXPECT_EQ(Boxes(), (std::vector<std::string>{TrovUtil::LoadText(10231) + " open"}));
    EXPECT_TRUE(
        m_session->Run([] { return TrovCore::CBoxOrderManager::Instance().GetBoxes(); }).empty());
    EXPECT_TRUE(std::filesystem::exists(m_drive + "/Quillora System/BoxOrder.quillora"));
    EXPECT_FALSE(std::filesystem::exists(m_drive + "/Old Box"));
    EXPECT_GE(m_boxes.count.load(), 1);
    for (const auto& e : std::filesystem::directory_iterator(m_home.path()))
        EXPECT_EQ(e.path().filename().string().rfind("format-", 0), std::string::npos) << e.path();
    EXPECT_EQ(daemon.Stop(), 0);
    TrovUtil::CShmObject::SetNamePrefix("/quillora-");
    TrovTest::RemoveShmObjects(prefix);
}

namespace {

// Plays the daemon's part: the status file it would write for a DiskFormat record.
class ScriptedDaemon : public IServiceSender {
public:
    std::string status;  // "": refused (no status file)
    std::vector<ServiceRecord> records;
    bool Send(const ServiceRecord& r) override {
        records.push_back(r);
        if (r.kind == ServiceRecordKind::DiskFormat && !status.empty())
            TrovTest::WriteFile(r.path + "/status", status);
        return true;
    }
};

}  // namespace

// What each end of the daemon's status file becomes: result, message, whether the disk is
// mounted again, and the stores always reopened on the drive.
TEST_F(FormatDiskTest, EachDaemonEndHasItsMessage) {
    TrovTest::AddDeviceDisk(m_sys, "1-1", "sdx", "8:0", "8:1");
    m_asker.Answer(10801, Answer::Yes);
    m_asker.Answer(10800, Answer::Yes);
    struct Row {
        const char* status;
        bool remountWorks;
        FormatResult result;
        uint32_t textId;
        bool remounted;
        std::vector<FormatStage> stages;
    };
    using S = FormatStage;
    const Row rows[] = {
        {"", true, FormatResult::Failed, 10234, false, {S::Preparing}},
        {"failed dry-run\n", true, FormatResult::Failed, 10234, false, {S::Preparing}},
        {"unmounting\nin-use\n",
         true,
         FormatResult::InUse,
         10235,
         false,
         {S::Preparing, S::Unmounting}},
        {"unmounting\nformatting\nfailed mkfs.fat: exit code 1\n",
         true,
         FormatResult::Failed,
         10234,
         true,
         {S::Preparing, S::Unmounting, S::Formatting}},
        // The system's policy, or no disk service: the user is told which.
        {"unmounting\nformatting\nfailed not authorized: Format: Not authorized\n",
         true,
         FormatResult::Failed,
         11200,
         true,
         {S::Preparing, S::Unmounting, S::Formatting}},
        {"unmounting\nfailed no disk service: the system bus cannot be reached\n",
         true,
         FormatResult::Failed,
         11201,
         false,
         {S::Preparing, S::Unmounting}},
        {"unmounting\nformatting\nwriting\nchecking\ndone\n",
         false,
         FormatResult::Done,
         10882,
         true,
         {S::Preparing, S::Unmounting, S::Formatting, S::Writing, S::Checking, S::Reopening}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.status);
        ScriptedDaemon daemon;
        daemon.status = r.status;
        m_remounts.clear();
        m_remount = [&](const std::string&) { return r.remountWorks; };
        DiskFormatOptions o = Options();
        o.sender = &daemon;
        CDiskFormat format(*m_session, o);
        std::vector<FormatStage> stages;
        const FormatOutcome out = format.Run([&](FormatStage s, uint32_t) { stages.push_back(s); });
        EXPECT_EQ(out.result, r.result) << out.detail;
        EXPECT_EQ(out.message.textId, r.textId);
        EXPECT_EQ(out.message.captionId, 10057u);
        EXPECT_EQ(stages, r.stages);
        EXPECT_EQ(m_remounts.size(), r.remounted ? 1u : 0u);
        ASSERT_EQ(daemon.records.size(), 1u);
        EXPECT_EQ(daemon.records[0].disk, "/dev/sdx1");
        EXPECT_FALSE(m_session->DiskFormatRunning());
        // The box order is held again (an update saves), unless the disk could not be mounted.
        if (r.remountWorks) {
            EXPECT_EQ(m_session->Run([] {
                return TrovCore::CBoxOrderManager::Instance().UpdateBoxes({"My Box"});
            }),
                      1);
        }
    }
    // Every work folder is gone.
    for (const auto& e : std::filesystem::directory_iterator(m_home.path()))
        EXPECT_EQ(e.path().filename().string().rfind("format-", 0), std::string::npos) << e.path();
}
