// End to end: the client's cp, mv, rm -r and send on the program's file jobs, between members
// running as processes (A is the client's own PC). Trees are compared byte for byte; copies
// that fail, are interrupted or lose their source leave no partial target.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "tests/e2e/ThreeMembers.h"
#include "tests/support/CopyTree.h"

using namespace TrovTest;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

std::string DayFiles(const MemberProcess& m) {
    std::string all;
    if (fs::exists(m.home() + "/ChatMessages")) {
        for (const auto& e : fs::directory_iterator(m.home() + "/ChatMessages"))
            all += ReadText(e.path().string());
    }
    return all;
}

// The part files of copies in folder (".NAME.quillora-part-XXXXXX").
std::vector<std::string> PartFiles(const std::string& folder) {
    std::vector<std::string> parts;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() > 22 && name[0] == '.' &&
            name.compare(name.size() - 21, 15, ".quillora-part-") == 0)
            parts.push_back(name);
    }
    return parts;
}

// Waits until a copy has made the part file of target (the file gets its name only when
// complete); false after about 12 s.
bool WaitForPart(const std::string& target) {
    const fs::path p(target);
    const std::string prefix = "." + p.filename().string() + ".quillora-part-";
    for (int i = 0; i < 6000; ++i) {
        for (const std::string& name : PartFiles(p.parent_path().string())) {
            if (name.compare(0, prefix.size(), prefix) == 0)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Whether two files hold the same bytes (read in large pieces: the files are big).
bool SameBytes(const std::string& a, const std::string& b) {
    FILE* fa = fopen(a.c_str(), "rb");
    FILE* fb = fopen(b.c_str(), "rb");
    bool same = fa != nullptr && fb != nullptr;
    std::vector<char> x(1 << 20), y(1 << 20);
    while (same) {
        const size_t n = fread(x.data(), 1, x.size(), fa);
        same = fread(y.data(), 1, y.size(), fb) == n && memcmp(x.data(), y.data(), n) == 0;
        if (n == 0)
            break;
    }
    if (fa != nullptr)
        fclose(fa);
    if (fb != nullptr)
        fclose(fb);
    return same;
}

// The client of A as a shell command line (for standard input and output, and the umask).
ProcessResult Shell(const MemberProcess& m, const std::string& line) {
    return RunProgram({"/bin/sh", "-c",
                       "Q() { \"" + std::string(QUILLORA_CLI_PATH) + "\" --home '" + m.home() +
                           "' --timeout 5000 \"$@\"; }; " + line});
}

// The tree in every mode: upload, download, relay between two others, relay within one,
// and within this PC; each copy is compared with the source.
TEST_F(ThreeMembers, CopiesATreeInEveryMode) {
    const std::string tree = a->share() + "/Tree";
    MakeCopyTree(tree);
    const auto expected = Snapshot(tree);
    TempDir down;
    const std::string bIp = b->ip();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string result;
    };
    const Case cases[] = {
        {"upload", {"cp", "-r", tree, bIp + ":My Box/"}, b->share() + "/My Box/Tree"},
        {"download", {"cp", "-r", bIp + ":My Box/Tree", down.path()}, down / "Tree"},
        {"relay",
         {"cp", "-r", bIp + ":My Box/Tree", c->ip() + ":" + c->home() + "/_RECVBOX"},
         c->home() + "/_RECVBOX/Tree"},
        {"relay within one member",
         {"cp", "-r", bIp + ":My Box/Tree", bIp + ":My Box/Copy"},
         b->share() + "/My Box/Copy"},
        {"within this PC", {"cp", "-r", "local:Tree", "local:Tree 2"}, a->share() + "/Tree 2"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const ProcessResult r = a->Cli(k.args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(Snapshot(k.result), expected);
    }
    // A received file keeps its source's modification time to the 100 ns the protocol
    // carries: the received time is the source's cut to 100 ns. (Compared in nanoseconds:
    // the file clock's times are negative here, and cutting them to microseconds rounds
    // toward zero, which can part two times of the same 100 ns.)
    const auto nanos = [](const std::string& path) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   fs::last_write_time(path).time_since_epoch())
            .count();
    };
    const auto source = nanos(b->share() + "/My Box/Tree/four.bin");
    const auto received = nanos(down / "Tree/four.bin");
    EXPECT_GE(source - received, 0);
    EXPECT_LT(source - received, 100);
    // Without -r a folder is refused.
    const ProcessResult r = a->Cli({"cp", tree, bIp + ":My Box/NoR"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.err, "use -r")) << r.err;

    // A move: everything arrives, the source is gone.
    ASSERT_EQ(a->Cli({"mv", bIp + ":My Box/Copy", down / "moved"}).exitCode, 0);
    EXPECT_EQ(Snapshot(down / "moved"), expected);
    EXPECT_FALSE(Exists(b->share() + "/My Box/Copy"));
    // rm -r through the delete job.
    ASSERT_EQ(a->Cli({"rm", "-r", bIp, "My Box/Tree"}).exitCode, 0);
    EXPECT_FALSE(Exists(b->share() + "/My Box/Tree"));
}

// An existing target: each flag decides; with none and no terminal the target is kept and
// the exit code says so. Standard input and output work as local files; the umask applies.
TEST_F(ThreeMembers, ConflictsStandardStreamsAndUmask) {
    const std::string box = b->share() + "/My Box";
    WriteFile(box + "/x.txt", "old");
    WriteFile(a->share() + "/x.txt", "new");
    const std::string target = b->ip() + ":My Box/";
    ProcessResult r = a->Cli({"cp", a->share() + "/x.txt", target});
    EXPECT_EQ(r.exitCode, 5) << r.err;
    EXPECT_EQ(ReadText(box + "/x.txt"), "old");
    r = a->Cli({"cp", "--skip", a->share() + "/x.txt", target});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadText(box + "/x.txt"), "old");
    r = a->Cli({"cp", "--keep-both", a->share() + "/x.txt", target});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadText(box + "/x.txt"), "old");
    EXPECT_EQ(ReadText(box + "/x (2).txt"), "new");
    r = a->Cli({"cp", a->share() + "/x.txt", target, "--overwrite"});  // options after too
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadText(box + "/x.txt"), "new");

    r = Shell(*a, "printf 'from stdin' | Q cp - '" + b->ip() +
                      ":My Box/in.txt' >/dev/null && Q cp '" + b->ip() + ":My Box/in.txt' -");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "from stdin");
    EXPECT_EQ(ReadText(box + "/in.txt"), "from stdin");

    TempDir local;
    r = Shell(*a, "umask 077 && Q cp '" + b->ip() + ":My Box/in.txt' '" + local.path() + "'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat((local / "in.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The source member is killed during a download: a clear error, no partial target.
TEST_F(ThreeMembers, SourceKilledMidCopy) {
    SparseFile(b->share() + "/My Box/huge.bin", 8ull << 30);
    const std::string target = a->share() + "/huge.bin";
    ProcessResult r;
    std::thread client([&] { r = a->Cli({"cp", b->ip() + ":My Box/huge.bin", a->share()}); });
    const bool started = WaitForPart(target);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    b->Kill();
    killed = b.get();
    client.join();
    EXPECT_TRUE(started);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_TRUE(Contains(r.err, "could not be reached")) << r.err;
    EXPECT_FALSE(Exists(target));
    EXPECT_TRUE(PartFiles(a->share()).empty());
}

// SIGINT and SIGTERM of the client during an upload or a download: the exit code of the
// signal, and the member keeps nothing of the file in transfer.
TEST_F(ThreeMembers, InterruptedCopiesKeepNothing) {
    SparseFile(a->share() + "/up.bin", 4ull << 30);
    SparseFile(b->share() + "/My Box/down.bin", 4ull << 30);
    struct Case {
        const char* name;
        int signal;
        std::string source, target, targetFile;
        int exitCode;
    } cases[] = {
        {"upload, SIGINT", SIGINT, a->share() + "/up.bin", b->ip() + ":My Box/",
         b->share() + "/My Box/up.bin", 130},
        {"upload, SIGTERM", SIGTERM, a->share() + "/up.bin", b->ip() + ":My Box/",
         b->share() + "/My Box/up.bin", 143},
        {"download, SIGINT", SIGINT, b->ip() + ":My Box/down.bin", a->share() + "/got.bin",
         a->share() + "/got.bin", 130},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        BackgroundProgram client(
            {QUILLORA_CLI_PATH, "--home", a->home(), "cp", k.source, k.target});
        const bool started = WaitForPart(k.targetFile);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // blocks in flight
        client.Signal(k.signal);
        EXPECT_EQ(client.Wait(), k.exitCode);
        EXPECT_TRUE(started);
        EXPECT_FALSE(Exists(k.targetFile));
        EXPECT_TRUE(PartFiles(fs::path(k.targetFile).parent_path().string()).empty());
    }
}

// A source that is truncated or replaced (by a rename) during the copy: the copy ends with
// exit code 11 and its target is removed.
TEST_F(ThreeMembers, CopiesRefuseASourceThatChanges) {
    constexpr uint64_t kSize = 1ull << 30;
    struct Case {
        const char* what;
        bool upload;
        bool replace;  // else truncate
    } cases[] = {
        {"download, source truncated", false, false},
        {"upload, source replaced", true, true},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string name = "src" + std::to_string(++n) + ".bin";
        const std::string bBox = b->share() + "/My Box";
        const std::string src = k.upload ? a->share() + "/" + name : bBox + "/" + name;
        const std::string dst = k.upload ? bBox + "/" + name : a->share() + "/" + name;
        SparseFile(src, kSize);
        ProcessResult r;
        std::thread client([&] {
            r = k.upload ? a->Cli({"cp", src, b->ip() + ":My Box/"})
                         : a->Cli({"cp", b->ip() + ":My Box/" + name, a->share()});
        });
        const bool started = WaitForPart(dst);
        if (k.replace) {
            // Same size; a write time of its own (as a restored file has).
            SparseFile(src + ".new", kSize);
            fs::last_write_time(src + ".new",
                                fs::file_time_type::clock::now() - std::chrono::hours(1));
            fs::rename(src + ".new", src);
        } else {
            fs::resize_file(src, 1 << 20);
        }
        client.join();
        EXPECT_TRUE(started);
        EXPECT_EQ(r.exitCode, 11) << r.err;
        EXPECT_TRUE(Contains(r.err, "changed while")) << r.err;
        EXPECT_FALSE(Exists(dst));
        EXPECT_TRUE(PartFiles(fs::path(dst).parent_path().string()).empty());
        fs::remove(src);
    }
}

// A copy killed (SIGKILL of the client) once a random number of its blocks had arrived goes
// on with cp --continue from the blocks its part file holds, and the result is the source
// byte for byte; a source changed after the kill is noticed and the copy starts over.
TEST_F(ThreeMembers, KilledCopiesContinue) {
    constexpr size_t kBlocks = 8;
    std::mt19937_64 random(std::random_device{}());
    const auto randomBytes = [&](size_t n) {
        std::string bytes(n + 8, '\0');
        for (size_t i = 0; i < n; i += 8) {
            const uint64_t word = random();
            memcpy(&bytes[i], &word, 8);
        }
        bytes.resize(n);
        return bytes;
    };
    const std::string records = a->home() + "/CopyResume";
    // The blocks recorded as arrived so far.
    const auto arrived = [&] {
        size_t n = 0;
        std::istringstream lines(ReadText(records));
        for (std::string line; std::getline(lines, line);)
            n += line.rfind("B\t", 0) == 0;
        return n;
    };
    struct Case {
        const char* name;
        bool upload;
        bool changeSource;
    } cases[] = {
        {"download", false, false},
        {"download, source changed", false, true},
        {"upload", true, false},
        {"upload, source changed", true, true},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string name = "resume" + std::to_string(++n) + ".bin";
        const std::string bBox = b->share() + "/My Box";
        const std::string src = k.upload ? a->share() + "/" + name : bBox + "/" + name;
        const std::string dst = k.upload ? bBox + "/" + name : a->share() + "/" + name;
        const std::vector<std::string> args =
            k.upload ? std::vector<std::string>{"cp", src, b->ip() + ":My Box/"}
                     : std::vector<std::string>{"cp", b->ip() + ":My Box/" + name, a->share()};
        WriteFile(src, randomBytes(kBlocks * 4 * kMiB - 1000));
        const size_t before = arrived();
        const size_t killAt = 1 + random() % (kBlocks / 2);
        {
            std::vector<std::string> argv = {QUILLORA_CLI_PATH, "--home", a->home()};
            argv.insert(argv.end(), args.begin(), args.end());
            BackgroundProgram client(argv);
            for (int i = 0; i < 20000 && arrived() - before < killAt; ++i)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            client.Signal(SIGKILL);
            client.Wait();
        }
        const size_t first = arrived() - before;
        ASSERT_GE(first, killAt);
        ASSERT_LT(first, kBlocks) << "the copy ended before the kill";
        EXPECT_FALSE(Exists(dst));
        if (k.changeSource) {
            // The same size, other bytes and a write time of their own.
            WriteFile(src, randomBytes(kBlocks * 4 * kMiB - 1000));
            fs::last_write_time(src, fs::file_time_type::clock::now() - std::chrono::hours(2));
        }
        std::vector<std::string> again = args;
        again.insert(again.begin() + 1, "--continue");
        const ProcessResult r = a->Cli(again);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(SameBytes(dst, src)) << "differs from its source";
        // Continued: only the blocks not there were sent; started over: all of them.
        EXPECT_EQ(arrived() - before - first, k.changeSource ? kBlocks : kBlocks - first);
        EXPECT_TRUE(PartFiles(fs::path(dst).parent_path().string()).empty());
        fs::remove(src);
        fs::remove(dst);
    }
}

// send to two members: the files in each receive folder, the notice in each day file.
TEST_F(ThreeMembers, SendToTwoMembersWithNotices) {
    WriteFile(a->share() + "/report.txt", "the report");
    WriteFile(a->share() + "/data.bin", Pattern(5 * kMiB, 'z'));
    const ProcessResult r = a->Cli({"--json", "send", b->ip() + "," + c->ip(),
                                    a->share() + "/report.txt", a->share() + "/data.bin"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "\"notified\":true")) << r.out;
    EXPECT_FALSE(Contains(r.out, "\"notified\":false")) << r.out;
    for (const std::string& folder : {b->share() + "/_RECVBOX", c->home() + "/_RECVBOX"}) {
        EXPECT_EQ(ReadText(folder + "/report.txt"), "the report");
        EXPECT_TRUE(SameFiles(folder + "/data.bin", a->share() + "/data.bin"));
    }
    for (const MemberProcess* m : {b.get(), c.get()}) {
        std::string day;
        for (int i = 0; i < 500 && !Contains(day, "sent you data"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            day = DayFiles(*m);
        }
        EXPECT_TRUE(Contains(day, "Alice sent you data")) << m->ip() << day;
    }
}

}  // namespace
