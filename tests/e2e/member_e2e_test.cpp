// End to end: three members, each a process of the program with its own home and shared
// folder and its own loopback addresses, used through the command-line client. Members A and
// B have shared drives; C reaches the device over Wi-Fi and has only its receive folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <random>

#include "tests/e2e/MemberProcess.h"

using namespace TrovTest;

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A file of random bytes (a 1 MiB random pattern repeated with a changing first word, so no
// two blocks are the same).
void WriteRandomFile(const std::string& path, size_t mib) {
    std::mt19937_64 rng(12345);
    std::vector<uint64_t> block(1024 * 1024 / 8);
    for (auto& w : block)
        w = rng();
    std::ofstream out(path, std::ios::binary);
    for (size_t i = 0; i < mib; ++i) {
        block[0] = i;
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(block.size() * 8));
    }
}

bool SameFiles(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb)
        return false;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    for (;;) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() ||
            !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin()))
            return false;
        if (fa.gcount() == 0)
            return true;
    }
}

class ThreeMembers : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string net = LoopbackNet();
        const std::vector<std::string> all = {net + "11", net + "21", net + "31"};
        auto make = [&](int n, int type, const char* id, const char* name) {
            MemberProcess::Config c;
            c.ip = net + std::to_string(n);
            c.loopbackIp = net + std::to_string(n + 1);
            c.softwareType = type;
            c.userId = id;
            c.userName = name;
            c.memberList = all;
            return std::make_unique<MemberProcess>(c);
        };
        a = make(11, 0, "1001", "Alice");
        b = make(21, 0, "1002", "Bob");
        c = make(31, 1, "1003", "Carol");
        // B keeps a folder beside its box that is not a box: closed to others.
        MakeDirs(b->share() + "/Private");
        WriteFile(b->share() + "/Private/secret.txt", "not for others");
        for (auto* m : {a.get(), b.get(), c.get()})
            ASSERT_TRUE(m->Start()) << "member " << m->ip() << " did not start";
    }
    void TearDown() override {
        // SIGTERM ends every member with a clean shutdown.
        for (auto* m : {a.get(), b.get(), c.get()}) {
            if (m != killed) {
                EXPECT_EQ(m->Stop(), 0) << m->ip();
            }
        }
    }

    std::unique_ptr<MemberProcess> a, b, c;
    MemberProcess* killed = nullptr;
};

TEST_F(ThreeMembers, MemberInformationOfBothKinds) {
    ProcessResult r = a->Cli({"--json", "member-info", b->ip()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "\"id\":\"1002\"")) << r.out;
    EXPECT_TRUE(Contains(r.out, "\"name\":\"Bob\"")) << r.out;
    EXPECT_TRUE(Contains(r.out, "\"ip\":\"" + b->ip() + "\"")) << r.out;
    EXPECT_TRUE(Contains(r.out, "\"soft_type\":\"0\"")) << r.out;
    EXPECT_TRUE(Contains(r.out, "\"signal_scale\":\"5\"")) << r.out;  // a parent device
    EXPECT_TRUE(Contains(r.out, "\"trov_drive_path\":\"" + b->share() + "/\"")) << r.out;
    EXPECT_TRUE(Contains(r.out, "\"data_recv_path\":\"" + b->share() + "/_RECVBOX\"")) << r.out;

    // Wi-Fi mode: no shared drive, the receive folder in the home folder, no signal known.
    r = a->Cli({"--json", "member-info", c->ip()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "\"soft_type\":\"1\"")) << r.out;
    EXPECT_TRUE(Contains(r.out, "\"disk_total_size\":\"0\"")) << r.out;
    EXPECT_TRUE(Contains(r.out, "\"signal_scale\":\"0\"")) << r.out;
    EXPECT_TRUE(Contains(r.out, "\"data_recv_path\":\"" + c->home() + "/_RECVBOX\"")) << r.out;
    EXPECT_TRUE(std::filesystem::is_directory(c->home() + "/_RECVBOX"));
    EXPECT_FALSE(Exists(c->share() + "/Quillora System"));

    // The parent's slot rule: asking twice gives the same slot, 120 s ahead.
    r = a->Cli({"--json", "mode-time", b->ip()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ProcessResult again = a->Cli({"--json", "mode-time", b->ip()});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    const auto changeTime = [](const std::string& json) {
        const size_t at = json.find("\"change_time\":");
        return at == std::string::npos ? -1 : std::stoll(json.substr(at + 14));
    };
    EXPECT_GT(changeTime(r.out), 0) << r.out;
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
    r = a->Cli({"get", b->ip(), "Private/secret.txt", a->share() + "/stolen"});
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_FALSE(Exists(a->share() + "/stolen"));
}

TEST_F(ThreeMembers, HundredMebibytesBetweenTwoMembers) {
    const std::string src = a->share() + "/big.bin";
    WriteRandomFile(src, 100);
    ProcessResult r = a->Cli({"put", src, b->ip(), "My Box/big.bin"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(SameFiles(src, b->share() + "/My Box/big.bin"));

    const std::string back = a->share() + "/back.bin";
    r = a->Cli({"--json", "get", b->ip(), "My Box/big.bin", back});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "\"bytes\":104857600")) << r.out;
    EXPECT_TRUE(SameFiles(src, back));

    // Existing targets are kept unless asked to replace them.
    r = a->Cli({"get", b->ip(), "My Box/big.bin", back});
    EXPECT_EQ(r.exitCode, 5);
    r = a->Cli({"put", src, b->ip(), "My Box/big.bin"});
    EXPECT_EQ(r.exitCode, 5) << r.err;
    EXPECT_TRUE(SameFiles(src, b->share() + "/My Box/big.bin"));
    // An empty file copies too.
    WriteFile(a->share() + "/empty", "");
    r = a->Cli({"put", a->share() + "/empty", b->ip(), "My Box/empty"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(std::filesystem::file_size(b->share() + "/My Box/empty"), 0u);
}

TEST_F(ThreeMembers, RenameDeleteAndSearch) {
    ProcessResult r = a->Cli({"mkdir", b->ip(), "My Box/Reports"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(a->Cli({"mkdir", b->ip(), "My Box/Reports"}).exitCode, 5);
    WriteFile(a->share() + "/q1.txt", "first quarter");
    ASSERT_EQ(a->Cli({"put", a->share() + "/q1.txt", b->ip(), "My Box/Reports/q1.txt"}).exitCode,
              0);

    r = a->Cli({"mv", b->ip(), "My Box/Reports/q1.txt", "summary-q1.txt"});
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

TEST_F(ThreeMembers, SourceKilledDuringDownload) {
    // A large sparse file keeps the download busy long enough to kill its source.
    const std::string big = b->share() + "/My Box/huge.bin";
    {
        std::ofstream(big, std::ios::binary).close();
        std::filesystem::resize_file(big, 8ull << 30);
    }
    const std::string target = a->share() + "/huge.bin";
    ProcessResult r;
    std::thread client([&] { r = a->Cli({"get", b->ip(), "My Box/huge.bin", target}); });
    // Once the client's temporary file exists the download is under way.
    bool started = false;
    for (int i = 0; i < 2000 && !started; ++i) {
        for (const auto& e : std::filesystem::directory_iterator(a->share()))
            started = started || Contains(e.path().filename().string(), ".quillora-part-");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    b->Kill();
    killed = b.get();
    client.join();
    EXPECT_TRUE(started);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_TRUE(Contains(r.err, "could not be reached")) << r.err;
    EXPECT_FALSE(Exists(target));
    for (const auto& e : std::filesystem::directory_iterator(a->share()))
        EXPECT_FALSE(Contains(e.path().filename().string(), "quillora-part")) << e.path();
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

TEST_F(ThreeMembers, InterruptedDownloadKeepsNothing) {
    const std::string big = b->share() + "/My Box/huge.bin";
    std::ofstream(big, std::ios::binary).close();
    std::filesystem::resize_file(big, 8ull << 30);
    const std::string target = a->share() + "/huge.bin";
    BackgroundProgram client(
        {QUILLORA_CLI_PATH, "--home", a->home(), "get", b->ip(), "My Box/huge.bin", target});
    bool started = false;
    for (int i = 0; i < 2000 && !started; ++i) {
        for (const auto& e : std::filesystem::directory_iterator(a->share()))
            started = started || Contains(e.path().filename().string(), ".quillora-part-");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    client.Signal(SIGINT);
    EXPECT_EQ(client.Wait(), 130);
    EXPECT_TRUE(started);
    EXPECT_FALSE(Exists(target));
    for (const auto& e : std::filesystem::directory_iterator(a->share()))
        EXPECT_FALSE(Contains(e.path().filename().string(), "quillora-part")) << e.path();
}

// True when a name of the folder is one of the copies' temporary names.
bool HasPartFile(const std::string& folder) {
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        if (Contains(e.path().filename().string(), ".quillora-part-"))
            return true;
    }
    return false;
}

// Waits until a temporary name of a copy appears in the folder.
bool WaitForPartFile(const std::string& folder) {
    for (int i = 0; i < 6000; ++i) {
        if (HasPartFile(folder))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

void SparseFile(const std::string& path, uint64_t size) {
    std::ofstream(path, std::ios::binary).close();
    std::filesystem::resize_file(path, size);
}

// A source that is truncated or replaced (by a rename) while a get or put copies it: the copy
// fails with exit code 11 and leaves neither a target nor a temporary file.
TEST_F(ThreeMembers, CopiesRefuseASourceThatChanges) {
    constexpr uint64_t kSize = 256ull << 20;
    struct Case {
        const char* what;
        bool put;
        bool replace;  // else truncate
    } cases[] = {
        {"get, source truncated", false, false},
        {"get, source replaced", false, true},
        {"put, source truncated", true, false},
        {"put, source replaced", true, true},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string name = "src" + std::to_string(++n) + ".bin";
        const std::string bBox = b->share() + "/My Box";
        // get: B's file to A; put: A's file to B.
        const std::string src = k.put ? a->share() + "/" + name : bBox + "/" + name;
        const std::string dst = k.put ? bBox + "/" + name : a->share() + "/" + name;
        SparseFile(src, kSize);
        ProcessResult r;
        std::thread client([&] {
            r = k.put ? a->Cli({"put", src, b->ip(), "My Box/" + name})
                      : a->Cli({"get", b->ip(), "My Box/" + name, dst});
        });
        const std::string tempFolder = k.put ? bBox : a->share();
        const bool started = WaitForPartFile(tempFolder);
        if (k.replace) {
            // Same size; a write time of its own (as a restored file has).
            SparseFile(src + ".new", kSize);
            std::filesystem::last_write_time(
                src + ".new", std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
            std::filesystem::rename(src + ".new", src);
        } else {
            std::filesystem::resize_file(src, 1 << 20);
        }
        client.join();
        EXPECT_TRUE(started);
        EXPECT_EQ(r.exitCode, 11) << r.err;
        EXPECT_TRUE(Contains(r.err, "source changed")) << r.err;
        EXPECT_FALSE(Exists(dst));
        EXPECT_FALSE(HasPartFile(tempFolder));
        std::filesystem::remove(src);
    }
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

// An upload stopped by SIGINT leaves nothing on the member: neither the target nor its
// temporary file.
TEST_F(ThreeMembers, InterruptedUploadKeepsNothing) {
    const std::string src = a->share() + "/up.bin";
    SparseFile(src, 2ull << 30);
    BackgroundProgram client(
        {QUILLORA_CLI_PATH, "--home", a->home(), "put", src, b->ip(), "My Box/up.bin"});
    const bool started = WaitForPartFile(b->share() + "/My Box");
    client.Signal(SIGINT);
    EXPECT_EQ(client.Wait(), 130);
    EXPECT_TRUE(started);
    EXPECT_FALSE(Exists(b->share() + "/My Box/up.bin"));
    EXPECT_FALSE(HasPartFile(b->share() + "/My Box"));
}

// Start-up failures of the fixed set-up end the program with the message and code 2.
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
