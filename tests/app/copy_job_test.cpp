// The copy and move job against members running as sessions in this process (fixed set-up,
// loopback addresses): "A" is this PC, "B" and "C" other members with an open box "Pub".
// Trees are compared byte for byte; a scripted asker answers the conflict and error
// questions; a recorder collects the job events.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "app/commands/CommandHelpers.h"
#include "app/fileops/FileCopyObj.h"
#include "app/fileops/FileOpeMgr.h"
#include "core/handlers/PartName.h"
#include "core/store/BoxManager.h"
#include "tests/app/support/FileOpsProbe.h"
#include "tests/app/support/MemberFixture.h"
#include "tests/app/support/SessionProbe.h"
#include "tests/support/CopyTree.h"
#include "tests/support/TempDir.h"
#include "util/fs/MountInfo.h"
#include "util/text/TextCatalogue.h"

namespace fs = std::filesystem;
using TrovApp::Answer;
using TrovApp::CopyRequest;
using TrovApp::Question;
using TrovApp::QuestionId;
using TrovApp::Reply;
using TrovTest::MakeCopyTree;
using TrovTest::Snapshot;
using TrovTest::TestMember;

namespace {

const std::string kIpA = "127.63.0.2";
const std::string kLoopA = "127.63.1.2";
const std::string kIpB = "127.63.0.3";
const std::string kIpC = "127.63.0.4";
const std::string kIpD = "127.63.0.5";
constexpr uint64_t kMiB = 1024 * 1024;

// Writes a file, making its folders first.
void Put(const std::string& path, const std::string& bytes) {
    TrovTest::MakeDirs(fs::path(path).parent_path().string());
    TrovTest::WriteFile(path, bytes);
}

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// The part files of copies in folder.
std::vector<std::string> Parts(const std::string& folder) {
    std::vector<std::string> parts;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        if (TrovCore::IsPartName(e.path().filename().string()))
            parts.push_back(e.path().filename().string());
    }
    return parts;
}

class CopyJobTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        ASSERT_TRUE(TrovUtil::CTextCatalogue::Instance().LoadDefault(&error)) << error;
        s_port = 30000 + static_cast<uint32_t>((getpid() + 7919) % 20000);
        const std::vector<std::string> all = {kIpA, kIpB, kIpC, kIpD};
        TrovUtil::Timing quick;
        quick.copyBlockRetryPauseMs = 20;
        quick.copyCancelSettleMs = 50;
        quick.copyCleanupPauseMs = 20;
        s_a = TrovTest::StartTestMember(kIpA, kLoopA, s_port, all, quick).release();
        s_b = TrovTest::StartTestMember(kIpB, "127.63.1.3", s_port, all).release();
        s_c = TrovTest::StartTestMember(kIpC, "127.63.1.4", s_port, all).release();
        for (TestMember* m : {s_b, s_c})
            m->session->Run([] { return TrovCore::CBoxManager::Instance().CreateBox("Pub", 1); });
    }
    static void TearDownTestSuite() {
        for (TestMember* m : {s_a, s_b, s_c}) {
            if (m)
                m->session->Shutdown();
            delete m;
        }
        s_a = s_b = s_c = nullptr;
    }
    void SetUp() override { m_mgr = TrovTest::MakeJobManager(*s_a, s_port, &m_events, &m_asker); }
    void TearDown() override { m_mgr.reset(); }

    // Runs the request to its end; the end report.
    TrovApp::JobEnd Copy(CopyRequest request) {
        const uint64_t id = m_mgr->StartCopy(std::move(request));
        EXPECT_NE(id, 0u);
        const auto end = m_events.WaitEnd(id, 60000);
        EXPECT_TRUE(end.has_value());
        return end.value_or(TrovApp::JobEnd{});
    }
    static CopyRequest Request(const std::string& from, std::vector<std::string> sources,
                               const std::string& to, const std::string& destination,
                               bool move = false) {
        CopyRequest r;
        r.sourceIp = from;
        r.sources = std::move(sources);
        r.destIp = to;
        r.destination = destination;
        r.move = move;
        return r;
    }
    std::vector<Question> Asked(QuestionId id) {
        std::vector<Question> out;
        for (const Question& q : m_asker.Asked()) {
            if (q.id == id)
                out.push_back(q);
        }
        return out;
    }

    static TestMember* s_a;
    static TestMember* s_b;
    static TestMember* s_c;
    static uint32_t s_port;
    TrovTest::FileOpsAsker m_asker;
    TrovTest::EventRecorder m_events;
    std::unique_ptr<TrovApp::CFileOpeMgr> m_mgr;
};

TestMember* CopyJobTest::s_a = nullptr;
TestMember* CopyJobTest::s_b = nullptr;
TestMember* CopyJobTest::s_c = nullptr;
uint32_t CopyJobTest::s_port = 0;

TEST_F(CopyJobTest, ModesFollowTheAddresses) {
    TrovApp::FileOpeEnv env;
    env.loopbackIp = kLoopA;
    using TrovApp::CFileCopyObj;
    EXPECT_EQ(CFileCopyObj::ChooseMode(env, kLoopA, kIpB), 1);
    EXPECT_EQ(CFileCopyObj::ChooseMode(env, "127.0.0.1", kIpB), 1);
    EXPECT_EQ(CFileCopyObj::ChooseMode(env, kIpB, kLoopA), 2);
    EXPECT_EQ(CFileCopyObj::ChooseMode(env, kLoopA, kLoopA), 2);
    EXPECT_EQ(CFileCopyObj::ChooseMode(env, kIpB, kIpC), 3);
    EXPECT_EQ(CFileCopyObj::ChooseMode(env, kIpB, kIpB), 3);
}

// The same tree in every mode: upload, download (into the drive and to an absolute folder of
// this PC), relay between two others and within one, and a copy within this PC.
TEST_F(CopyJobTest, CopiesATreeInEveryMode) {
    MakeCopyTree(s_a->Drive() + "/Src/Tree");
    MakeCopyTree(s_b->Drive() + "/Pub/Tree");
    const auto expected = Snapshot(s_a->Drive() + "/Src/Tree");
    TrovTest::TempDir outside;
    struct Case {
        const char* name;
        std::string from, source, to, destination, result;
    };
    const Case cases[] = {
        {"upload", kLoopA, "Src\\Tree", kIpB, "Pub\\up", s_b->Drive() + "/Pub/up/Tree"},
        {"download", kIpB, "Pub\\Tree", kLoopA, "Down", s_a->Drive() + "/Down/Tree"},
        {"download outside the drive", kIpB, "Pub\\Tree", kLoopA, outside.path(), outside / "Tree"},
        {"relay", kIpB, "Pub\\Tree", kIpC, "Pub\\relay", s_c->Drive() + "/Pub/relay/Tree"},
        {"relay within one member", kIpB, "Pub\\Tree", kIpB, "Pub\\within",
         s_b->Drive() + "/Pub/within/Tree"},
        {"within this PC", kLoopA, "Src\\Tree", kLoopA, "Copy", s_a->Drive() + "/Copy/Tree"},
    };
    TrovTest::MakeDirs(s_b->Drive() + "/Pub/up");
    TrovTest::MakeDirs(s_a->Drive() + "/Down");
    TrovTest::MakeDirs(s_c->Drive() + "/Pub/relay");
    TrovTest::MakeDirs(s_b->Drive() + "/Pub/within");
    TrovTest::MakeDirs(s_a->Drive() + "/Copy");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TrovApp::JobEnd end = Copy(Request(c.from, {c.source}, c.to, c.destination));
        EXPECT_EQ(end.result, 0);
        EXPECT_FALSE(end.cancelled);
        EXPECT_EQ(Snapshot(c.result), expected);
        // Five files and the four folders are delivered.
        EXPECT_EQ(end.deliveredTargets.size(), 9u);
    }
    EXPECT_TRUE(m_asker.Asked().empty());
    // A file this PC received keeps its source's write time.
    struct stat src {
    }, dst{};
    ASSERT_EQ(stat((s_b->Drive() + "/Pub/Tree/nested/small.txt").c_str(), &src), 0);
    ASSERT_EQ(stat((s_a->Drive() + "/Down/Tree/nested/small.txt").c_str(), &dst), 0);
    EXPECT_EQ(src.st_mtim.tv_sec, dst.st_mtim.tv_sec);
    // The last progress report has nothing left.
    const auto last = m_events.Read([&] { return m_events.jobProgress.back(); });
    EXPECT_EQ(last.remainingBytes, 0u);
    EXPECT_EQ(last.remainingItems, 0u);
}

// An existing target: each answer of the conflict question has its effect, and apply to all
// decides the next conflicts of the job without asking.
TEST_F(CopyJobTest, ConflictAnswers) {
    const std::string src = s_a->Drive() + "/Conf";
    Put(src + "/x.txt", "new x");
    Put(src + "/y.txt", "new y");
    struct Case {
        const char* name;
        Answer answer;
        bool applyToAll;
        const char* x;  // what x.txt holds afterwards
        size_t questions;
        size_t files;  // files in the folder afterwards
        bool cancelled;
    };
    const Case cases[] = {
        {"overwrite", Answer::Overwrite, false, "new x", 2, 2, false},
        {"don't copy", Answer::DontCopy, false, "old x", 2, 2, false},
        {"keep both", Answer::KeepBoth, false, "old x", 2, 4, false},
        {"keep both for all", Answer::KeepBoth, true, "old x", 1, 4, false},
        {"cancel", Answer::Cancel, false, "old x", 1, 2, true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = "conf" + std::to_string(++round);
        const std::string dst = s_b->Drive() + "/Pub/" + folder;
        Put(dst + "/x.txt", "old x");
        Put(dst + "/y.txt", "old y");
        const size_t before = Asked(QuestionId::FileConflict).size();
        m_asker.SetHandler([&](const Question&) { return Reply{c.answer, {}, c.applyToAll}; });
        const TrovApp::JobEnd end =
            Copy(Request(kLoopA, {"Conf\\x.txt", "Conf\\y.txt"}, kIpB, "Pub\\" + folder));
        const auto asked = Asked(QuestionId::FileConflict);
        EXPECT_EQ(asked.size() - before, c.questions);
        ASSERT_GT(asked.size(), before);
        EXPECT_EQ(asked[before].captionId, 10167u);
        EXPECT_EQ(asked[before].answers, (std::vector<Answer>{Answer::Overwrite, Answer::DontCopy,
                                                              Answer::KeepBoth, Answer::Cancel}));
        EXPECT_TRUE(asked[before].offerApplyToAll);
        EXPECT_EQ(TrovTest::ReadFile(dst + "/x.txt"), c.x);
        EXPECT_EQ(Snapshot(dst).size(), c.files);
        EXPECT_EQ(end.cancelled, c.cancelled);
        if (c.answer == Answer::KeepBoth) {
            // The member chose the new names; the job delivered exactly those.
            ASSERT_EQ(end.deliveredTargets.size(), 2u);
            for (const std::string& t : end.deliveredTargets) {
                std::string local = s_b->Drive() + "/" + t;
                std::replace(local.begin(), local.end(), '\\', '/');
                SCOPED_TRACE(t);
                EXPECT_EQ(TrovTest::ReadFile(local).substr(0, 3), "new");
            }
        }
        if (c.answer == Answer::DontCopy) {
            EXPECT_EQ(end.skipped, 2u);
        }
    }
    m_asker.SetHandler(nullptr);
}

// A file copied onto itself gets the duplicate suffix, then " (2)"; a folder into its own
// subfolder is refused for that source only; moving into the folder that holds the items
// refuses the whole request.
TEST_F(CopyJobTest, RequestChecksAndDuplicateNames) {
    Put(s_b->Drive() + "/Pub/dup/f.txt", "f");
    const std::string suffix = TrovUtil::LoadText(10402);
    for (const std::string& name : {"f" + suffix + ".txt", "f" + suffix + " (2).txt"}) {
        const auto check = m_mgr->CopyItems(Request(kIpB, {"Pub\\dup\\f.txt"}, kIpB, "Pub\\dup"));
        ASSERT_NE(check.jobId, 0u);
        ASSERT_TRUE(m_events.WaitEnd(check.jobId));
        EXPECT_EQ(TrovTest::ReadFile(s_b->Drive() + "/Pub/dup/" + name), "f");
    }

    TrovTest::MakeDirs(s_b->Drive() + "/Pub/self/inner");
    Put(s_b->Drive() + "/Pub/other.txt", "o");
    auto check = m_mgr->CopyItems(
        Request(kIpB, {"Pub\\self", "Pub\\other.txt"}, kIpB, "Pub\\self\\inner\\"));
    ASSERT_EQ(check.refused.size(), 1u);
    EXPECT_EQ(check.refused[0].source, "Pub\\self");
    EXPECT_EQ(check.refused[0].textId, 10006u);
    EXPECT_EQ(check.refused[0].captionId, 10112u);
    ASSERT_TRUE(m_events.WaitEnd(check.jobId));
    EXPECT_TRUE(Exists(s_b->Drive() + "/Pub/self/inner/other.txt"));
    EXPECT_FALSE(Exists(s_b->Drive() + "/Pub/self/inner/self"));
    // "Pub\\selfish" is not inside "Pub\\self".
    check = m_mgr->CopyItems(Request(kIpB, {"Pub\\self"}, kIpB, "Pub\\selfish"));
    EXPECT_TRUE(check.refused.empty());
    ASSERT_TRUE(m_events.WaitEnd(check.jobId));

    check = m_mgr->CopyItems(
        Request(kIpB, {"Pub\\self\\inner", "Pub\\other.txt"}, kIpB, "Pub\\self", true));
    EXPECT_EQ(check.jobId, 0u);
    ASSERT_EQ(check.refused.size(), 1u);
    EXPECT_EQ(check.refused[0].textId, 10204u);
    EXPECT_TRUE(Exists(s_b->Drive() + "/Pub/other.txt"));
}

// More bytes than the destination has free: nothing is created, the job ends with 20.
TEST_F(CopyJobTest, TooLittleSpaceStopsBeforeAnything) {
    const std::string big = s_b->Drive() + "/Pub/huge.bin";
    Put(big, "");
    ASSERT_EQ(truncate(big.c_str(), static_cast<off_t>(1) << 43), 0);  // 8 TiB, sparse
    TrovTest::MakeDirs(s_c->Drive() + "/Pub/space");
    m_asker.SetHandler(nullptr);
    const TrovApp::JobEnd end = Copy(Request(kIpB, {"Pub\\huge.bin"}, kIpC, "Pub\\space"));
    EXPECT_EQ(end.result, 20);
    EXPECT_TRUE(Snapshot(s_c->Drive() + "/Pub/space").empty());
    const auto asked = Asked(QuestionId::FileError);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().answers, std::vector<Answer>{Answer::Cancel});
    unlink(big.c_str());
}

// A move delivers the tree and removes its sources; a file the user chose not to copy stays,
// and so does the folder that holds it.
TEST_F(CopyJobTest, MoveRemovesWhatArrived) {
    const std::string src = s_b->Drive() + "/Pub/mv";
    MakeCopyTree(src + "/Tree");
    const auto expected = Snapshot(src + "/Tree");
    Put(s_c->Drive() + "/Pub/mvdst/Tree/nested/small.txt", "already there");
    m_asker.SetHandler([](const Question& q) {
        return Reply{
            q.id == QuestionId::FolderConflict ? Answer::Merge : Answer::DontCopy, {}, false};
    });
    const TrovApp::JobEnd end = Copy(Request(kIpB, {"Pub\\mv\\Tree"}, kIpC, "Pub\\mvdst", true));
    EXPECT_EQ(end.result, 0);
    EXPECT_EQ(end.skipped, 1u);
    auto arrived = Snapshot(s_c->Drive() + "/Pub/mvdst/Tree");
    EXPECT_EQ(arrived["nested/small.txt"], "already there");
    arrived["nested/small.txt"] = "small";
    EXPECT_EQ(arrived, expected);
    // Only the skipped file and the folders on its way are left at the source.
    const std::map<std::string, std::string> left = {{"nested", "<dir>"},
                                                     {"nested/small.txt", "small"}};
    EXPECT_EQ(Snapshot(src + "/Tree"), left);
    m_asker.SetHandler(nullptr);
}

// Cancel while blocks are in flight: the files complete before stay, the one in flight is
// removed, nothing half-written is left. The file in flight was to replace an existing one:
// until its copy is complete only its part file is written, and after the cancel the old
// file is there as it was.
TEST_F(CopyJobTest, CancelRemovesTheFilesInFlight) {
    const std::string src = s_b->Drive() + "/Pub/cancel";
    Put(src + "/first.txt", "first");
    Put(src + "/large.bin", "");
    ASSERT_EQ(truncate((src + "/large.bin").c_str(), static_cast<off_t>(2048 * kMiB)), 0);
    const std::string dst = s_a->Drive() + "/Cancelled";
    Put(dst + "/large.bin", "old large");
    m_asker.SetHandler([](const Question& q) {
        return Reply{
            q.id == QuestionId::FileConflict ? Answer::Overwrite : q.safeDefault, {}, false};
    });
    const uint64_t id = m_mgr->StartCopy(
        Request(kIpB, {"Pub\\cancel\\first.txt", "Pub\\cancel\\large.bin"}, kLoopA, "Cancelled"));
    // Wait until part of the large file has arrived.
    for (int i = 0; i < 2000; ++i) {
        const bool going = m_events.Read([&] {
            return !m_events.jobProgress.empty() && m_events.jobProgress.back().jobId == id &&
                   m_events.jobProgress.back().remainingBytes <
                       m_events.jobProgress.back().totalBytes - 20 * kMiB;
        });
        if (going)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(Parts(dst).size(), 1u);
    EXPECT_EQ(TrovTest::ReadFile(dst + "/large.bin"), "old large");
    EXPECT_TRUE(m_mgr->CancelJob(id));
    const auto end = m_events.WaitEnd(id);
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->cancelled);
    EXPECT_EQ(TrovTest::ReadFile(dst + "/first.txt"), "first");
    EXPECT_EQ(TrovTest::ReadFile(dst + "/large.bin"), "old large");
    EXPECT_TRUE(Parts(dst).empty());
    m_asker.SetHandler(nullptr);
}

// Replace puts the new file over the old one at the end, in every mode.
TEST_F(CopyJobTest, ReplaceTakesTheOldNameAtTheEnd) {
    Put(s_a->Drive() + "/Rep/r.txt", "new from A");
    Put(s_b->Drive() + "/Pub/Rep/r.txt", "new from B");
    struct Case {
        const char* name;
        std::string from, source, to, destination, result, expected;
    };
    const Case cases[] = {
        {"upload", kLoopA, "Rep\\r.txt", kIpB, "Pub\\up", s_b->Drive() + "/Pub/up", "new from A"},
        {"download", kIpB, "Pub\\Rep\\r.txt", kLoopA, "RepDown", s_a->Drive() + "/RepDown",
         "new from B"},
        {"relay", kIpB, "Pub\\Rep\\r.txt", kIpC, "Pub\\rep", s_c->Drive() + "/Pub/rep",
         "new from B"},
    };
    m_asker.SetHandler([](const Question& q) {
        return Reply{
            q.id == QuestionId::FileConflict ? Answer::Overwrite : q.safeDefault, {}, false};
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(c.result + "/r.txt", "old");
        const TrovApp::JobEnd end = Copy(Request(c.from, {c.source}, c.to, c.destination));
        EXPECT_EQ(end.result, 0);
        EXPECT_EQ(TrovTest::ReadFile(c.result + "/r.txt"), c.expected);
        EXPECT_TRUE(Parts(c.result).empty());
    }
    m_asker.SetHandler(nullptr);
}

// The rename of a part file: only one made for a replacing copy takes the place of an
// existing file of its final name; another is refused (5), and a folder is never replaced
// (5 as well).
TEST_F(CopyJobTest, OnlyAReplacingPartFileTakesAnExistingName) {
    const std::string dir = s_b->Drive() + "/Pub/parts";
    TrovApp::HelperOptions opt;
    opt.port = s_port;
    struct Case {
        const char* name;
        bool replaces;
        bool finalIsFolder;
        uint8_t code;
        const char* after;  // what the final name holds afterwards
    } cases[] = {
        {"plain part over a file", false, false, 5, "old"},
        {"replacing part over a file", true, false, 0, "new"},
        {"replacing part over a folder", true, true, 5, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrovTest::MakeDirs(dir);
        if (c.finalIsFolder)
            TrovTest::MakeDirs(dir + "/f.txt");
        else
            Put(dir + "/f.txt", "old");
        const std::string part = TrovCore::MakePartName("f.txt", c.replaces);
        Put(dir + "/" + part, "new");
        EXPECT_EQ(TrovApp::RunRenameFile(kIpB, "Pub\\parts\\" + part, "f.txt", opt), c.code);
        if (c.after != nullptr) {
            EXPECT_EQ(TrovTest::ReadFile(dir + "/f.txt"), c.after);
        }
        EXPECT_EQ(Exists(dir + "/" + part), c.code != 0);
        fs::remove_all(dir);
    }
}

// A file of 4 GiB or more is not written to a FAT32 destination: the question offers skip
// (the job has other items) and cancel; a skip leaves it out and the rest is copied. The
// build machines cannot mount FAT32, so the mount table this process reads says every
// volume is FAT32 for the length of the test.
TEST_F(CopyJobTest, Fat32RefusesFilesOfFourGibibytes) {
    EXPECT_FALSE(TrovApp::CFileCopyObj::TooLargeFor("FAT32", 4294967295ull));
    EXPECT_TRUE(TrovApp::CFileCopyObj::TooLargeFor("FAT32", 4294967296ull));
    EXPECT_FALSE(TrovApp::CFileCopyObj::TooLargeFor("ext4", 4294967296ull));

    std::string table;
    std::istringstream lines(TrovTest::ReadFile("/proc/self/mountinfo"));
    for (std::string l; std::getline(lines, l);) {
        const size_t dash = l.find(" - ");  // the file-system type follows
        if (dash != std::string::npos)
            l.replace(dash + 3, l.find(' ', dash + 3) - (dash + 3), "FAT32");
        table += l + "\n";
    }
    TrovUtil::Fs::SetMountInfoSource([table] { return std::optional<std::string>(table); });
    struct Restore {
        ~Restore() { TrovUtil::Fs::SetMountInfoSource({}); }
    } restore;
    const std::string mount = s_a->Drive() + "/Fat";
    TrovTest::MakeDirs(mount);
    const std::string src = s_b->Drive() + "/Pub/fat";
    Put(src + "/small.txt", "small");
    Put(src + "/big.bin", "");
    ASSERT_EQ(truncate((src + "/big.bin").c_str(), static_cast<off_t>(4294967296ull)), 0);
    m_asker.SetHandler([](const Question& q) {
        return Reply{
            q.id == QuestionId::TooLargeForFat32 ? Answer::Skip : q.safeDefault, {}, false};
    });
    const TrovApp::JobEnd end =
        Copy(Request(kIpB, {"Pub\\fat\\big.bin", "Pub\\fat\\small.txt"}, kLoopA, "Fat"));
    const auto asked = Asked(QuestionId::TooLargeForFat32);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].textId, 10223u);
    EXPECT_EQ(asked[0].answers, (std::vector<Answer>{Answer::Skip, Answer::Cancel}));
    EXPECT_EQ(end.result, 0);
    EXPECT_FALSE(Exists(mount + "/big.bin"));
    EXPECT_EQ(TrovTest::ReadFile(mount + "/small.txt"), "small");
    // The skipped bytes leave the remaining bytes: the job ends with nothing left.
    EXPECT_EQ(m_events.Read([&] { return m_events.jobProgress.back().remainingBytes; }), 0u);
    m_asker.SetHandler(nullptr);
}

// The source member goes away during a copy: the lost blocks are run again without a
// question, then only cancel is offered; the partial target is removed.
TEST_F(CopyJobTest, SourceLostMidCopy) {
    auto d = TrovTest::StartTestMember(kIpD, "127.63.1.5", s_port, {kIpA, kIpD});
    d->session->Run([] { return TrovCore::CBoxManager::Instance().CreateBox("Pub", 1); });
    Put(d->Drive() + "/Pub/large.bin", "");
    ASSERT_EQ(truncate((d->Drive() + "/Pub/large.bin").c_str(), static_cast<off_t>(2048 * kMiB)),
              0);
    TrovTest::MakeDirs(s_a->Drive() + "/Lost");
    const uint64_t id = m_mgr->StartCopy(Request(kIpD, {"Pub\\large.bin"}, kLoopA, "Lost"));
    for (int i = 0; i < 2000; ++i) {
        if (m_events.Read([&] {
                return !m_events.jobProgress.empty() && m_events.jobProgress.back().remainingBytes <
                                                            m_events.jobProgress.back().totalBytes;
            }))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    d->session->Shutdown();
    const auto end = m_events.WaitEnd(id, 60000);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->result, 2);
    const auto asked = Asked(QuestionId::FileError);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].answers, std::vector<Answer>{Answer::Cancel});
    EXPECT_FALSE(Exists(s_a->Drive() + "/Lost/large.bin"));
    EXPECT_TRUE(Parts(s_a->Drive() + "/Lost").empty());
}

}  // namespace
