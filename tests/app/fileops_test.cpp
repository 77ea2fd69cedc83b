// The file-operation manager and the delete job, against two members running as sessions in
// this process (fixed set-up, loopback addresses): "A" is this PC, "B" another member. A
// scripted asker answers the error questions; a recorder collects the job events. Errors come
// from files the test holds locked (a delete of a file in use fails with code 19).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>

#include "app/fileops/FileOpeMgr.h"
#include "app/fileops/FileOpePaths.h"
#include "app/fileops/FolderListWalk.h"
#include "app/fileops/PartFiles.h"
#include "app/session/Session.h"
#include "core/handlers/PartName.h"
#include "core/store/BoxManager.h"
#include "tests/app/support/FileOpsProbe.h"
#include "tests/app/support/MemberFixture.h"
#include "tests/app/support/SessionProbe.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPort.h"
#include "util/config/IniFile.h"
#include "util/text/TextCatalogue.h"
#include "util/text/Utf.h"

using TrovApp::Answer;
using TrovApp::CFileOpeMgr;
using TrovApp::FileOpeEnv;
using TrovApp::Question;
using TrovApp::Reply;

namespace {

const std::string kIpA = "127.62.0.2";
const std::string kLoopA = "127.62.1.2";
const std::string kIpB = "127.62.0.3";
const std::string kLoopB = "127.62.1.3";

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Holds a shared lock on a file, as an open by another program would.
class HeldFile {
public:
    explicit HeldFile(const std::string& path) : m_fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        EXPECT_GE(m_fd, 0) << path;
        EXPECT_EQ(flock(m_fd, LOCK_SH | LOCK_NB), 0);
    }
    ~HeldFile() { Release(); }
    void Release() {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

using Member = TrovTest::TestMember;

std::unique_ptr<Member> StartMember(const std::string& ip, const std::string& loopback,
                                    uint32_t port) {
    return TrovTest::StartTestMember(ip, loopback, port, {kIpA, kIpB});
}

// A tree of 4 files and 4 folders (the top one included).
void MakeTree(const std::string& top) {
    TrovTest::MakeDirs(top + "/sub/deep");
    TrovTest::MakeDirs(top + "/empty");
    TrovTest::WriteFile(top + "/a.txt", "a");
    TrovTest::WriteFile(top + "/sub/b.txt", "bb");
    TrovTest::WriteFile(top + "/sub/deep/c.txt", "ccc");
    TrovTest::WriteFile(top + "/sub/deep/d.txt", "dddd");
}

class FileOpsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        ASSERT_TRUE(TrovUtil::CTextCatalogue::Instance().LoadDefault(&error)) << error;
        const uint32_t port = TrovTest::TestPortBase();
        s_a = StartMember(kIpA, kLoopA, port).release();
        s_b = StartMember(kIpB, kLoopB, port).release();
        s_port = port;
        // B's box "Pub" is open to other members.
        s_b->session->Run([] { return TrovCore::CBoxManager::Instance().CreateBox("Pub", 1); });
    }
    static void TearDownTestSuite() {
        for (Member* m : {s_a, s_b}) {
            if (m)
                m->session->Shutdown();
            delete m;
        }
        s_a = s_b = nullptr;
    }

    // A manager working for A, made in A's context as its session would make it.
    std::unique_ptr<CFileOpeMgr> MakeManager() {
        return TrovTest::MakeJobManager(*s_a, s_port, &m_events, &m_asker);
    }
    // The error questions about code, from the from-th question on.
    std::vector<Question> ErrorQuestions(uint32_t code, size_t from = 0) {
        std::vector<Question> out;
        const std::vector<Question> asked = m_asker.Asked();
        for (size_t i = from; i < asked.size(); ++i) {
            const Question& q = asked[i];
            if (q.values.at(TrovApp::kValueCode) == std::to_string(code))
                out.push_back(q);
        }
        return out;
    }

    static Member* s_a;
    static Member* s_b;
    static uint32_t s_port;
    TrovTest::FileOpsAsker m_asker;
    TrovTest::EventRecorder m_events;
};

Member* FileOpsTest::s_a = nullptr;
Member* FileOpsTest::s_b = nullptr;
uint32_t FileOpsTest::s_port = 0;

// A tree and a file on another member go, folders after their contents; the job reports its
// start, one progress per item down to nothing left, and a clean end; no box is touched.
TEST_F(FileOpsTest, DeletesATreeOnAnotherMember) {
    const std::string pub = s_b->Drive() + "/Pub";
    MakeTree(pub + "/tree");
    TrovTest::WriteFile(pub + "/single.txt", "s");
    auto mgr = MakeManager();
    const uint64_t id = mgr->StartDelete(kIpB, {"Pub\\tree", "Pub\\single.txt"});
    ASSERT_NE(id, 0u);
    const auto end = m_events.WaitEnd(id);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->result, 0);
    EXPECT_FALSE(end->cancelled);
    EXPECT_FALSE(Exists(pub + "/tree"));
    EXPECT_FALSE(Exists(pub + "/single.txt"));
    EXPECT_TRUE(Exists(pub));
    EXPECT_TRUE(m_asker.Asked().empty());
    m_events.Read([&] {
        EXPECT_EQ(m_events.jobsStarted, std::vector<uint64_t>{id});
        EXPECT_TRUE(m_events.boxesRemoved.empty());
        // The counted start, then one report per item: 5 files and 4 folders.
        EXPECT_EQ(m_events.jobProgress.size(), 10u);
        EXPECT_EQ(m_events.jobProgress.front().remainingItems, 9u);
        EXPECT_EQ(m_events.jobProgress.back().remainingItems, 0u);
        EXPECT_EQ(m_events.jobProgress.back().percent, 100u);
        // "deep" goes after its files, "tree" itself last of the tree.
        std::vector<std::string> items;
        for (const auto& p : m_events.jobProgress)
            items.push_back(p.currentItem);
        const auto at = [&](const std::string& s) {
            return std::find(items.begin(), items.end(), s) - items.begin();
        };
        EXPECT_LT(at("c.txt"), at("deep"));
        EXPECT_LT(at("deep"), at("sub"));
        EXPECT_LT(at("sub"), at("tree"));
        EXPECT_EQ(m_events.jobProgress[at("tree")].sourceFolder, "Pub");
        return 0;
    });
    EXPECT_FALSE(mgr->IsLocalDriveBusy());
    EXPECT_TRUE(mgr->WaitForJob(id, 5000));
    EXPECT_EQ(mgr->JobCount(), 0u);
}

// A box of this PC (a folder right below its drive) leaves the box store once it is deleted,
// and the observer hears it; a folder deeper down is no box.
TEST_F(FileOpsTest, DeletingABoxOfThisPcRemovesTheBox) {
    auto& a = *s_a->session;
    a.Run([] { return TrovCore::CBoxManager::Instance().CreateBox("Gone", 0); });
    MakeTree(s_a->Drive() + "/Gone/inner");
    TrovTest::MakeDirs(s_a->Drive() + "/Keep/deeper");
    auto mgr = MakeManager();
    const uint64_t id = mgr->StartDelete(kLoopA, {"Keep\\deeper", s_a->Drive() + "/Gone"});
    ASSERT_TRUE(m_events.WaitEnd(id));
    EXPECT_FALSE(Exists(s_a->Drive() + "/Gone"));
    EXPECT_FALSE(Exists(s_a->Drive() + "/Keep/deeper"));
    EXPECT_EQ(m_events.Read([&] { return m_events.boxesRemoved; }),
              std::vector<std::string>{"Gone"});
    EXPECT_FALSE(a.Run([] { return TrovCore::CBoxManager::Instance().HasBoxExisted("Gone"); }));
    // The progress shows this PC's folders without the drive's prefix.
    EXPECT_EQ(m_events.Read([&] { return m_events.jobProgress.back().sourceFolder; }), "/");
}

// A file in use: the question offers retry, skip (with apply-to-all) and cancel, captioned
// with the job title and the member's name; each answer has its effect.
TEST_F(FileOpsTest, ErrorAnswers) {
    struct Case {
        const char* name;
        Answer answer;
        bool applyToAll;
        size_t questions19;  // questions about the files in use
        bool filesStay;
        bool cancelled;
    };
    const Case cases[] = {
        {"retry after the file was released", Answer::Retry, false, 1, false, false},
        {"skip each", Answer::Skip, false, 2, true, false},
        {"skip all", Answer::Skip, true, 1, true, false},
        {"cancel", Answer::Cancel, false, 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_events.Read([&] {
            m_events.jobEnds.clear();  // job ids start again with each manager
            return 0;
        });
        const std::string top = s_b->Drive() + "/Pub/err";
        MakeTree(top);
        auto held1 = std::make_unique<HeldFile>(top + "/sub/deep/c.txt");
        auto held2 = std::make_unique<HeldFile>(top + "/sub/deep/d.txt");
        m_asker.SetHandler([&](const Question& q) -> std::optional<Reply> {
            if (q.values.at(TrovApp::kValueCode) != "19")
                return Reply{Answer::Skip, {}, false};  // the folders left non-empty
            if (c.answer == Answer::Retry) {
                held1->Release();
                held2->Release();
            }
            return Reply{c.answer, {}, c.applyToAll};
        });
        auto mgr = MakeManager();
        const size_t before = m_asker.Asked().size();
        const uint64_t id = mgr->StartDelete(kIpB, {"Pub\\err"}, "Bob");
        const auto end = m_events.WaitEnd(id);
        ASSERT_TRUE(end);
        const auto asked = ErrorQuestions(19, before);
        EXPECT_EQ(asked.size(), c.questions19);
        ASSERT_FALSE(asked.empty());
        const Question& q = asked.front();
        EXPECT_EQ(q.id, TrovApp::QuestionId::FileError);
        EXPECT_EQ(q.captionId, 10159u);
        EXPECT_EQ(q.textId, 10222u);
        EXPECT_EQ(q.values.at(TrovApp::kValueCaption), "Delete - Bob");
        EXPECT_EQ(q.answers, (std::vector<Answer>{Answer::Retry, Answer::Skip, Answer::Cancel}));
        EXPECT_TRUE(q.offerApplyToAll);
        EXPECT_EQ(end->cancelled, c.cancelled);
        EXPECT_EQ(end->displayName, "Bob");
        EXPECT_EQ(Exists(top + "/sub/deep/c.txt"), c.filesStay);
        EXPECT_FALSE(Exists(top + "/a.txt") && !c.cancelled);  // the rest goes unless cancelled
        if (!c.filesStay) {
            EXPECT_FALSE(Exists(top));
        } else if (!c.cancelled) {
            EXPECT_EQ(end->result, 16);  // the folders holding the kept files stay
        }
        held1.reset();
        held2.reset();
        std::string cleanup = "rm -rf '" + top + "'";
        ASSERT_EQ(system(cleanup.c_str()), 0);
        m_asker.SetHandler(nullptr);
    }
}

// Two jobs held at a question: one on this PC's drive, one on another member. Only the first
// makes the local drive busy, and only it goes with CancelLocalDriveJobs; CancelAll ends the
// other, and afterwards no job starts.
TEST_F(FileOpsTest, CancelLocalJobsThenCancelAll) {
    TrovTest::MakeDirs(s_a->Drive() + "/Loc");
    TrovTest::WriteFile(s_a->Drive() + "/Loc/x.txt", "x");
    TrovTest::WriteFile(s_a->Drive() + "/Loc/y.txt", "y");
    TrovTest::WriteFile(s_b->Drive() + "/Pub/r.txt", "r");
    HeldFile heldLocal(s_a->Drive() + "/Loc/x.txt");
    HeldFile heldRemote(s_b->Drive() + "/Pub/r.txt");
    m_asker.SetHandler([](const Question&) { return std::optional<Reply>(); });  // held
    auto mgr = MakeManager();
    EXPECT_FALSE(mgr->IsLocalDriveBusy());
    const uint64_t local = mgr->StartDelete(kLoopA, {"Loc\\x.txt", "Loc\\y.txt"});
    ASSERT_TRUE(m_asker.WaitForQuestions(1));
    const uint64_t remote = mgr->StartDelete(kIpB, {"Pub\\r.txt"});
    ASSERT_TRUE(m_asker.WaitForQuestions(2));
    EXPECT_EQ(mgr->JobCount(), 2u);
    EXPECT_TRUE(mgr->IsLocalDriveBusy());

    mgr->CancelLocalDriveJobs();
    const auto localEnd = m_events.WaitEnd(local);
    ASSERT_TRUE(localEnd);
    EXPECT_TRUE(localEnd->cancelled);
    EXPECT_TRUE(mgr->WaitForJob(local, 5000));
    EXPECT_FALSE(mgr->IsLocalDriveBusy());
    EXPECT_EQ(mgr->JobCount(), 1u);
    EXPECT_TRUE(Exists(s_a->Drive() + "/Loc/y.txt"));  // nothing after the cancel

    EXPECT_TRUE(mgr->CancelAll());
    EXPECT_EQ(mgr->JobCount(), 0u);
    const auto remoteEnd = m_events.WaitEnd(remote, 0);
    ASSERT_TRUE(remoteEnd);
    EXPECT_TRUE(remoteEnd->cancelled);
    EXPECT_TRUE(Exists(s_b->Drive() + "/Pub/r.txt"));

    EXPECT_EQ(mgr->StartDelete(kLoopA, {"Loc\\y.txt"}), 0u);
    mgr.reset();
    EXPECT_TRUE(Exists(s_a->Drive() + "/Loc/y.txt"));
    EXPECT_EQ(m_events.Read([&] { return m_events.jobsStarted.size(); }), 2u);
}

// The folder-list walk: files in their folder, folders as they leave the stack (innermost
// first, the listed folder last), and with the copy job's rule nothing inside a folder whose
// action failed.
TEST(FolderListWalk, OrderAndSkipInsideFailedFolder) {
    std::string list;
    const auto add = [&](uint8_t depth, bool folder, const std::string& name) {
        const std::u16string n = TrovUtil::ToUtf16(name);
        const uint32_t bytes = static_cast<uint32_t>(n.size() * 2);
        list += static_cast<char>(depth);
        list += static_cast<char>(folder ? 2 : 1);
        list.append(reinterpret_cast<const char*>(&bytes), 4);
        list.append(reinterpret_cast<const char*>(n.data()), bytes);
    };
    add(1, true, "a");
    add(2, false, "x");
    add(2, true, "b");
    add(3, false, "y");
    add(1, false, "c");
    for (const bool failA : {false, true}) {
        std::vector<std::string> seen;
        TrovApp::CFolderListWalk::Actions act;
        act.file = [&](const std::string& rel, const std::string& name) {
            seen.push_back("file " + rel + name);
            return true;
        };
        act.folder = [&](const std::string& rel) {
            seen.push_back("folder " + rel);
            return !(failA && rel == "\\a\\");
        };
        act.leave = [&](const std::string& rel) { seen.push_back("leave " + rel); };
        const auto r = TrovApp::CFolderListWalk::Walk(reinterpret_cast<const uint8_t*>(list.data()),
                                                      static_cast<uint32_t>(list.size()), act);
        EXPECT_EQ(r, TrovApp::CFolderListWalk::Result::Done);
        const std::vector<std::string> all = {"folder \\a\\",   "file \\a\\x",    "folder \\a\\b\\",
                                              "file \\a\\b\\y", "leave \\a\\b\\", "leave \\a\\",
                                              "file \\c",       "leave \\"};
        const std::vector<std::string> skipped = {"folder \\a\\", "leave \\a\\", "file \\c",
                                                  "leave \\"};
        EXPECT_EQ(seen, failA ? skipped : all);
    }
}

// Path rules of the jobs.
TEST(FileOpePaths, JoinStripAndTheLocalDrive) {
    FileOpeEnv env;
    env.loopbackIp = "127.9.1.2";
    env.driveRoot = [] { return std::string("/srv/Drive/"); };
    EXPECT_EQ(TrovApp::JoinJobPath("box\\t", "\\a\\b\\"), "box\\t\\a\\b");
    EXPECT_EQ(TrovApp::JoinJobPath("/srv/Drive/box", "\\a\\n.txt"), "/srv/Drive/box/a/n.txt");
    EXPECT_EQ(TrovApp::JoinJobPath("box\\t", "\\"), "box\\t");
    EXPECT_EQ(TrovApp::StripDrivePrefix("/SRV/drive/box", "/srv/Drive/"), "/box");
    EXPECT_EQ(TrovApp::StripDrivePrefix("/srv/Drive2/box", "/srv/Drive/"), "/srv/Drive2/box");
    struct {
        const char* ip;
        const char* path;
        bool touches;
        const char* box;
    } cases[] = {
        {"127.0.0.1", "/srv/Drive/box", true, "box"},
        {"127.9.1.2", "box", true, "box"},
        {"127.9.1.2", "box\\sub", true, ""},
        {"127.9.1.2", "/srv/Drive2/box", false, ""},
        {"127.9.1.2", "/srv/drive/box", false, ""},  // the prefix test is exact
        {"127.9.0.3", "box", false, ""},             // another member's box is not this PC's
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ip) + " " + c.path);
        EXPECT_EQ(TrovApp::TouchesDrive(env, c.ip, c.path), c.touches);
        std::string name;
        EXPECT_EQ(TrovApp::IsTopLevelOfDrive(env, c.ip, c.path, name), *c.box != 0);
        EXPECT_EQ(name, c.box);
    }
}

// Part names: the form, the final name they carry (cut for long names), the replace mark.
TEST(PartFiles, Names) {
    const std::string part = TrovCore::MakePartName("a b.txt", false);
    std::string stem;
    bool replaces = true;
    ASSERT_TRUE(TrovCore::IsPartName(part, &stem, &replaces));
    EXPECT_EQ(stem, "a b.txt");
    EXPECT_FALSE(replaces);
    EXPECT_EQ(part.substr(0, 23), ".a b.txt.quillora-part-");
    EXPECT_TRUE(TrovCore::IsPartNameFor(TrovCore::MakePartName("x", true), "x", &replaces));
    EXPECT_TRUE(replaces);
    EXPECT_FALSE(TrovCore::IsPartNameFor(part, "a b.tx", &replaces));
    // A name too long for a part name keeps its start, cut between characters.
    const std::string longName = std::string(230, 'n') + "\xc3\xa9\xc3\xa9\xc3\xa9.txt";
    const std::string longPart = TrovCore::MakePartName(longName, false);
    EXPECT_LE(longPart.size(), 255u);
    EXPECT_TRUE(TrovCore::IsPartNameFor(longPart, longName, &replaces));
    ASSERT_TRUE(TrovCore::IsPartName(longPart, &stem));
    EXPECT_TRUE(TrovUtil::IsValidUtf8(stem));
    struct {
        const char* name;
        bool part;
    } names[] = {
        {".x.quillora-part-abc123", true},  {".x.quillora-part-Rbc123", true},
        {"x.quillora-part-abc123", false},  {".x.quillora-part-abc12", false},
        {".x.quillora-part-aBc123", false}, {"..quillora-part-abc123", false},
        {".x.tmp-abc123", false},
    };
    for (const auto& n : names)
        EXPECT_EQ(TrovCore::IsPartName(n.name), n.part) << n.name;
}

// Stale part files: those changed before the start go, at any depth; newer ones, other
// names, folders and the files a running copy still writes stay. The journal of this PC's
// own part files clears those of processes that ended and keeps those of running ones.
TEST(PartFiles, StaleOnesAreRemoved) {
    TrovTest::TempDir dir;
    const std::string root = dir.path();
    ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/.d.quillora-part-abc123").c_str(), 0755), 0);
    const auto make = [](const std::string& path, int ageSeconds) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
        const struct timespec t[2] = {{time(nullptr) - ageSeconds, 0},
                                      {time(nullptr) - ageSeconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
    };
    const std::string oldPart = root + "/sub/.f.quillora-part-aaaaaa";
    const std::string keptPart = root + "/.g.quillora-part-bbbbbb";
    const std::string newPart = root + "/.h.quillora-part-cccccc";
    const std::string plain = root + "/sub/f";
    make(oldPart, 100);
    make(keptPart, 100);
    make(newPart, 0);
    make(plain, 100);
    const auto start = std::chrono::system_clock::now() - std::chrono::seconds(10);
    EXPECT_EQ(TrovApp::RemoveStalePartFiles(root, start, {keptPart}), 1u);
    EXPECT_FALSE(Exists(oldPart));
    EXPECT_TRUE(Exists(keptPart));
    EXPECT_TRUE(Exists(newPart));
    EXPECT_TRUE(Exists(plain));
    EXPECT_TRUE(Exists(root + "/.d.quillora-part-abc123"));

    // An entry of a process that ended (a child that has exited), and one of this process.
    const std::string journal = TrovApp::PartJournalIn(root);
    const pid_t child = fork();
    if (child == 0) {
        TrovApp::RecordLocalPart(journal, oldPart);
        _exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    make(oldPart, 100);
    ASSERT_TRUE(TrovApp::RecordLocalPart(journal, keptPart));
    std::set<std::string> live;
    EXPECT_EQ(TrovApp::PruneLocalParts(journal, start, &live), 1u);
    EXPECT_FALSE(Exists(oldPart));
    EXPECT_TRUE(Exists(keptPart));
    EXPECT_EQ(live, std::set<std::string>{keptPart});
    // What is left in the journal is this process's entry only.
    const std::string text = TrovTest::ReadFile(journal);
    EXPECT_NE(text.find(keptPart), std::string::npos);
    EXPECT_EQ(text.find(oldPart), std::string::npos);
}

}  // namespace
