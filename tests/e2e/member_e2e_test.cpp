// End to end: three members, each a process of the program with its own home and shared
// folder and its own loopback addresses, used through the command-line client. Members A and
// B have shared drives; C reaches the device over Wi-Fi and has only its receive folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <random>

#include "tests/e2e/ThreeMembers.h"

using namespace TrovTest;

namespace {

TEST_F(ThreeMembers, MemberInformationOfBothKinds) {
    ProcessResult r = a->Cli({"--json", "member-info", b->ip()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "\"id\":\"1002\"")) << r.out;
    EXPECT_TRUE(Contains(r.out, "\"name\":\"Bob\"")) << r.out;
    EXPECT_TRUE(Contains(r.out, "\"ip\":\"" + b->ip() + "\"")) << r.out;
    EXPECT_TRUE(Contains(r.out, "\"soft_type\":0")) << r.out;
    EXPECT_TRUE(Contains(r.out, "\"signal_scale\":5")) << r.out;  // a parent device
    EXPECT_TRUE(Contains(r.out, "\"trov_drive_path\":\"" + b->share() + "/\"")) << r.out;
    EXPECT_TRUE(Contains(r.out, "\"data_recv_path\":\"" + b->share() + "/_RECVBOX\"")) << r.out;

    // Wi-Fi mode: no shared drive, the receive folder in the home folder, no signal known.
    r = a->Cli({"--json", "member-info", c->ip()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "\"soft_type\":1")) << r.out;
    EXPECT_TRUE(Contains(r.out, "\"disk_total_size\":0")) << r.out;
    EXPECT_TRUE(Contains(r.out, "\"signal_scale\":0")) << r.out;
    EXPECT_TRUE(Contains(r.out, "\"data_recv_path\":\"" + c->home() + "/_RECVBOX\"")) << r.out;
    EXPECT_TRUE(std::filesystem::is_directory(c->home() + "/_RECVBOX"));
    EXPECT_FALSE(Exists(c->share() + "/Quillora System"));

    // The parent's slot rule: asking twice gives the same slot, 120 s ahead.
    r = a->Cli({"--json", "mode-time", b->ip()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ProcessResult again = a->Cli({"--json", "mode-time", b->ip()});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    // The slot as ISO 8601 text.
    const auto changeTime = [](const std::string& json) {
        const size_t at = json.find("\"change_time\":\"");
        if (at == std::string::npos)
            return std::string();
        const size_t from = at + 15;
        return json.substr(from, json.find('"', from) - from);
    };
    EXPECT_FALSE(changeTime(r.out).empty()) << r.out;
    EXPECT_EQ(changeTime(r.out), changeTime(again.out));

    // A member that is not running: a communication failure, exit code 2.
    c->Stop();
    killed = c.get();
    r = a->Cli({"member-info", c->ip()});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(Contains(r.err, "could not be reached")) << r.err;
}

TEST_F(ThreeMembers, ListingKeepsToTheBoxRule) {
    WriteFile(b->share() + "/My Box/note.txt", "hello");
    // The default box was created at start and is open.
    ProcessResult r = a->Cli({"--json", "boxes", b->ip()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "\"name\":\"My Box\"")) << r.out;
    EXPECT_TRUE(Contains(r.out, "\"name\":\"note.txt\"")) << r.out;

    r = a->Cli({"list", b->ip(), "My Box"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "note.txt")) << r.out;

    // A folder that is no open box: empty for another member, listed for B itself.
    r = a->Cli({"list", b->ip(), "Private"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(Contains(r.out, "secret.txt")) << r.out;
    r = b->Cli({"list", "local", "Private"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "secret.txt")) << r.out;

    // Nothing of it can be read or fetched from another member either.
    r = a->Cli({"cp", b->ip() + ":Private/secret.txt", a->share() + "/stolen"});
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_FALSE(Exists(a->share() + "/stolen"));
}

TEST_F(ThreeMembers, RenameDeleteAndSearch) {
    ProcessResult r = a->Cli({"mkdir", b->ip(), "My Box/Reports"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(a->Cli({"mkdir", b->ip(), "My Box/Reports"}).exitCode, 5);
    WriteFile(a->share() + "/q1.txt", "first quarter");
    ASSERT_EQ(a->Cli({"cp", a->share() + "/q1.txt", b->ip() + ":My Box/Reports/q1.txt"}).exitCode,
              0);

    // One item to a new name in its own folder: a rename.
    r = a->Cli(
        {"mv", b->ip() + ":My Box/Reports/q1.txt", b->ip() + ":My Box/Reports/summary-q1.txt"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(Exists(b->share() + "/My Box/Reports/q1.txt"));
    EXPECT_EQ(ReadText(b->share() + "/My Box/Reports/summary-q1.txt"), "first quarter");

    r = a->Cli({"--json", "search", b->ip(), "", "summary"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "\"name\":\"summary-q1.txt\"")) << r.out;
    // Search does not walk what others may not see.
    r = a->Cli({"--json", "search", b->ip(), "", "secret"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(Contains(r.out, "secret.txt")) << r.out;

    EXPECT_EQ(a->Cli({"exists", b->ip(), "My Box/Reports/summary-q1.txt"}).exitCode, 0);
    EXPECT_EQ(a->Cli({"rm", b->ip(), "My Box/Reports"}).exitCode, 6);  // not empty
    ASSERT_EQ(a->Cli({"rm", b->ip(), "My Box/Reports/summary-q1.txt"}).exitCode, 0);
    ASSERT_EQ(a->Cli({"rm", b->ip(), "My Box/Reports"}).exitCode, 0);
    EXPECT_FALSE(Exists(b->share() + "/My Box/Reports"));
    r = a->Cli({"rm", b->ip(), "My Box/Reports"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(Contains(r.err, "not found")) << r.err;
}

TEST_F(ThreeMembers, ChatIsStoredInTheReceiversDayFile) {
    ProcessResult r = a->Cli({"chat", b->ip() + "," + c->ip(), "Lunch at noon? <yes> & \"no\""});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (auto* m : {b.get(), c.get(), a.get()}) {
        // A receiver stores the message once the sender has closed the exchange.
        std::string day;
        for (int i = 0; i < 500 && !Contains(day, "Lunch"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            day.clear();
            for (const auto& e : std::filesystem::directory_iterator(m->home() + "/ChatMessages"))
                day += ReadText(e.path());
        }
        EXPECT_TRUE(Contains(day, "from_name=\"Alice\"")) << m->ip() << day;
        EXPECT_TRUE(Contains(day, "to_id=\"1002;1003\"")) << m->ip() << day;
        EXPECT_TRUE(Contains(day, "to_name=\"Bob;Carol\"")) << m->ip() << day;
        EXPECT_TRUE(Contains(day, "text=\"Lunch at noon? &lt;yes> &amp; &quot;no&quot;\"")) << day;
    }
}

TEST_F(ThreeMembers, MemberListFromTheFixedSetUp) {
    // A started before the others; a refresh (SIGHUP) finds every member of its list, each
    // asked from A's own address.
    a->Signal(SIGHUP);
    std::string log;
    for (int i = 0; i < 500; ++i) {
        log.clear();
        for (const auto& e : std::filesystem::directory_iterator(a->home() + "/log"))
            log += ReadText(e.path());
        if (Contains(log, "member " + b->ip() + " found") &&
            Contains(log, "member " + c->ip() + " found"))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(Contains(log, "member " + a->ip() + " found")) << log;
    EXPECT_TRUE(Contains(log, "member " + b->ip() + " found")) << log;
    EXPECT_TRUE(Contains(log, "member " + c->ip() + " found")) << log;
}

// ln --unique reports the name the member made.
TEST_F(ThreeMembers, UniqueLinkReportsTheNameMade) {
    WriteFile(b->share() + "/My Box/note.txt", "hello");
    struct Case {
        const char* link;
        const char* made;
    } cases[] = {
        {"My Box/big link", "My Box\\big link"},
        {"My Box/big link", "My Box\\big link (2)"},
        {"My Box/big link", "My Box\\big link (3)"},
        {"My Box/note.lnk", "My Box\\note.lnk"},
        {"My Box/note.lnk", "My Box\\note (2).lnk"},
    };
    for (const Case& k : cases) {
        const ProcessResult r = a->Cli({"ln", b->ip(), "My Box/note.txt", k.link, "--unique"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(Contains(r.out, std::string("created shortcut ") + k.made + " -> ")) << r.out;
        std::string local = k.made;
        local.replace(local.find('\\'), 1, "/");
        EXPECT_TRUE(Exists(b->share() + "/" + local)) << local;
    }
    // Without --unique an existing name is an error; with --replace it is replaced.
    EXPECT_EQ(a->Cli({"ln", b->ip(), "My Box/note.txt", "My Box/big link"}).exitCode, 5);
    EXPECT_EQ(a->Cli({"ln", b->ip(), "My Box/note.txt", "My Box/big link", "--replace"}).exitCode,
              0);
    EXPECT_FALSE(Exists(b->share() + "/My Box/big link (4)"));
}

TEST(MemberStartUp, BadSettingsStopWithTheirMessage) {
    struct Case {
        const char* what;
        int noUseTrov;
        int softwareType;
        const char* message;
    } cases[] = {
        {"software type above 2", 1, 3, "SOFTWARE_TYPE=3"},
        // The device's set-up needs the companion daemon first; this one cannot start.
        {"no companion daemon", 0, 0, "\"quillora-serviced\" could not be started"},
    };
    const std::string net = LoopbackNet();
    for (const Case& k : cases) {
        MemberProcess::Config c;
        c.ip = net + "41";
        c.loopbackIp = net + "42";
        c.softwareType = k.softwareType;
        c.userId = "1";
        c.userName = "x";
        c.noUseTrov = k.noUseTrov;
        MemberProcess m(c);
        const ProcessResult r =
            RunProgram({QUILLORA_MAIN_PATH, "--headless", "--home", m.home(), "--service-lock",
                        m.home() + "/no-daemon.lock", "--serviced", m.home() + "/no-daemon"},
                       30);
        EXPECT_EQ(r.exitCode, 2) << k.what;
        EXPECT_TRUE(Contains(r.err, k.message)) << k.what << ": " << r.err;
        EXPECT_FALSE(Accepts(c.loopbackIp, 10101)) << k.what;
    }
}

}  // namespace

// One member per home folder: a second start on the same home (headless or plain) asks the
// running member to show itself and ends with exit code 3; the running member keeps serving,
// and a member on another home runs beside it.
TEST(MemberStartUp, SecondStartOnTheSameHomeHandsOver) {
    const std::string net = LoopbackNet();
    const auto config = [&](int n) {
        MemberProcess::Config c;
        c.ip = net + std::to_string(n);
        c.loopbackIp = net + std::to_string(n + 1);
        c.userId = std::to_string(n);
        c.userName = "m" + std::to_string(n);
        return c;
    };
    MemberProcess first(config(51));
    ASSERT_TRUE(first.Start());

    const ProcessResult second =
        RunProgram({QUILLORA_MAIN_PATH, "--headless", "--home", first.home()}, 30);
    EXPECT_EQ(second.exitCode, 3) << second.err;
    EXPECT_TRUE(Contains(second.err, "another instance (process ")) << second.err;
    EXPECT_TRUE(Contains(second.err, "runs on the home folder " + first.home() +
                                         "; it was asked to show itself"))
        << second.err;
    const ProcessResult plain = RunProgram({QUILLORA_MAIN_PATH, "--home", first.home()}, 30);
    EXPECT_EQ(plain.exitCode, 3) << plain.err;

    // The member logged both requests before it answered them.
    std::string log;
    for (const auto& e : std::filesystem::directory_iterator(first.home() + "/log"))
        log += ReadText(e.path());
    size_t asked = 0;
    for (size_t at = 0; (at = log.find("another start asked this member to show itself", at)) !=
                        std::string::npos;
         ++at)
        ++asked;
    EXPECT_EQ(asked, 2u) << log;

    const ProcessResult info = first.Cli({"member-info", "local"});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    MemberProcess beside(config(53));
    EXPECT_TRUE(beside.Start());
    EXPECT_EQ(beside.Stop(), 0);
    EXPECT_EQ(first.Stop(), 0);

    // A clean stop removes the socket, and the next start on that home runs again.
    EXPECT_FALSE(Exists(first.home() + "/quillora.sock"));
    EXPECT_TRUE(first.Start());
    EXPECT_EQ(first.Stop(), 0);
}

namespace {

// The desktop program (on the offscreen platform) ends on SIGTERM as it does when closed:
// the session shuts down in order and the exit code is 0.
TEST(DesktopProgram, StopSignalShutsTheSessionDownInOrder) {
    TempDir dir;
    const std::string net = LoopbackNet();
    const std::string home = dir.path() + "/home", share = dir.path() + "/share";
    MakeDirs(home);
    MakeDirs(share);
    WriteText(home + "/Misc.ini", "[MISC]\nNOUSETROV=1\nSOFTWARE_TYPE=0\nTROV_DRIVE=" + share +
                                      "\nLOCAL_IP=" + net + "61\nLOOPBACK_SERVER_IP=" + net +
                                      "62\nLOGLEVEL=1\n");
    WriteText(home + "/User.xml",
              "<?xml version=\"1.0\"?>\n<user id=\"9\" name=\"Dee\" "
              "password=\"\" color_index=\"1\" />\n");
    // Qt's own caches live until the process ends; under the leak checker they are passed
    // over as in the GUI tests.
    const char* resources = getenv("QUILLORA_RESOURCE_DIR");
    const std::string lsan =
        resources ? std::string("suppressions=") + resources + "/../tests/gui/lsan.supp" : "";
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!lsan.empty())
        setenv("LSAN_OPTIONS", lsan.c_str(), 1);
    BackgroundProgram program({QUILLORA_MAIN_PATH, "--home", home});
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("LSAN_OPTIONS");
    bool up = false;
    for (int i = 0; i < 1000 && !up; ++i) {
        up = Accepts(net + "61", 10101);
        if (!up)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(up);
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0);
    std::string log;
    for (const auto& e : std::filesystem::directory_iterator(home + "/log"))
        log += ReadText(e.path());
    EXPECT_TRUE(Contains(log, "session stopped")) << log;
}

}  // namespace
