// The box operations below the windows, on a member in the fixed set-up (its own temporary
// drive and stores): the name rules, rename and delete keeping the drive and both stores in
// step, a failed rename changing nothing, and the access rule seen by another member over
// loopback: a closed box answers "not found" at once, an opened one is reachable again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/boxes/BoxOperations.h"
#include "app/commands/CommandHelpers.h"
#include "app/session/Session.h"
#include "core/command/GetFileListCommand.h"
#include "core/protocol/Codes.h"
#include "core/store/BoxManager.h"
#include "core/store/BoxOrderManager.h"
#include "tests/support/TempDir.h"
#include "util/config/IniFile.h"
#include "util/fs/AtomicFile.h"
#include "util/text/TextCatalogue.h"

using TrovApp::BoxEntry;
using TrovApp::BoxError;
using TrovApp::BoxNameVerdict;
using TrovApp::BoxResult;
using TrovApp::CBoxOperations;
using TrovApp::CSession;

namespace {

uint32_t FreePort() {
    static uint32_t next = 20000 + static_cast<uint32_t>((getpid() * 7) % 20000);
    return next++;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

class BoxEvents : public TrovApp::ISessionObserver {
public:
    void OnBoxesChanged() override { ++changed; }
    void OnBoxRemoved(const std::string& name) override { removed.push_back(name); }
    int changed = 0;
    std::vector<std::string> removed;
};

// One member in the fixed set-up with its own drive; the default box "My Box" is open.
struct Member {
    TrovTest::TempDir home;
    std::unique_ptr<CSession> session;
    std::string drive() const { return home / "drive/"; }

    Member(const std::string& ip, const std::string& loopback, uint32_t port,
           const std::vector<std::string>& members) {
        TrovTest::MakeDirs(home / "drive");
        auto set = [&](const std::string& key, const std::string& value) {
            TrovUtil::CIniFile::WriteProfileString("MISC", key, value, home / "Misc.ini");
        };
        set("NOUSETROV", "1");
        set("SOFTWARE_TYPE", "0");
        set("TROV_DRIVE", home / "drive");
        set("LOCAL_IP", ip);
        set("LOOPBACK_SERVER_IP", loopback);
        set("PEER_PORT", std::to_string(port));
        set("LOGLEVEL", "-1");
        std::string xml = "<?xml version=\"1.0\"?>\n";
        for (const std::string& m : members)
            xml += "<Member ip=\"" + m + "\"/>\n";
        TrovTest::WriteFile(home / "Member.xml", xml);
        TrovApp::SessionOptions o;
        o.home = home.path();
        session = std::make_unique<CSession>(o);
        TrovApp::UserMessage failure;
        EXPECT_TRUE(session->Start(failure)) << failure.text;
    }

    template <class F>
    auto Run(F&& f) {
        return session->Run(std::forward<F>(f));
    }
};

class BoxesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(TrovUtil::CTextCatalogue::Instance().LoadDefault(&error)) << error;
        m_port = FreePort();
        a = std::make_unique<Member>("127.73.0.2", "127.73.1.2", m_port,
                                     std::vector<std::string>{});
        ASSERT_TRUE(a->session->IsRunning());
        ops = std::make_unique<CBoxOperations>(events);
    }
    void TearDown() override {
        if (b)
            b->session->Shutdown();
        a->session->Shutdown();
    }

    std::vector<BoxEntry> List() {
        return a->Run([&] { return ops->List(); });
    }
    std::vector<std::string> Order() {
        return a->Run([&] { return TrovCore::CBoxOrderManager::Instance().GetBoxes(); });
    }
    std::vector<std::string> StoredNames() {
        return a->Run([&] {
            std::vector<std::string> names;
            for (const auto& box : *TrovCore::CBoxManager::Instance().BoxesSnapshot())
                names.push_back(box.GetName());
            return names;
        });
    }

    uint32_t m_port = 0;
    BoxEvents events;
    std::unique_ptr<CBoxOperations> ops;
    std::unique_ptr<Member> a, b;
};

TEST_F(BoxesTest, NameRules) {
    TrovTest::MakeDirs(a->drive() + "Plain");
    ASSERT_TRUE(a->Run([&] { return ops->Create("Docs", false); }).Ok());
    const std::string longName(260, 'n');
    struct Case {
        std::string name;
        BoxNameVerdict verdict;
        uint32_t textId;
    } cases[] = {
        {"", BoxNameVerdict::Empty, 10150},
        {"  \t ", BoxNameVerdict::Empty, 10150},
        {"a:b", BoxNameVerdict::InvalidChars, 10093},
        {"a/b", BoxNameVerdict::InvalidChars, 10093},
        {"x|y", BoxNameVerdict::InvalidChars, 10093},
        {"a;b", BoxNameVerdict::InvalidChars, 10093},  // the box-order file's separator
        {longName, BoxNameVerdict::TooLong, 10042},
        {"docs", BoxNameVerdict::BoxExists, 10191},  // another case of an existing box
        {" Docs ", BoxNameVerdict::BoxExists, 10191},
        {"plain", BoxNameVerdict::FolderExists, 10192},  // a folder that is no box
        {"..", BoxNameVerdict::FolderExists, 10192},
        {"_RECVBOX", BoxNameVerdict::Reserved, 10150},
        {"_recvbox", BoxNameVerdict::Reserved, 10150},
        {"Quillora System", BoxNameVerdict::Reserved, 10150},
        {"Receive Box", BoxNameVerdict::Reserved, 10150},  // the receive folder's display name
    };
    const std::vector<std::string> before = StoredNames();
    for (const Case& c : cases) {
        SCOPED_TRACE("name \"" + c.name + "\"");
        const BoxResult r = a->Run([&] { return ops->Create(c.name, true); });
        EXPECT_EQ(r.error, BoxError::Name);
        EXPECT_EQ(r.verdict, c.verdict);
        EXPECT_EQ(r.textId, c.textId);
        EXPECT_EQ(r.captionId, 10151u);
        EXPECT_FALSE(r.text.empty());
    }
    EXPECT_EQ(StoredNames(), before);
    EXPECT_FALSE(Exists(a->drive() + "a;b"));

    // Valid: trimmed, not ASCII, at the length limit; open when asked, listed at the end.
    const std::string longest(240 - a->drive().size(), 'L');
    for (const std::string& name : {std::string(" Photos  "), std::string("写真"), longest}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(a->Run([&] { return ops->Create(name, true); }).Ok());
    }
    const std::vector<BoxEntry> expected = {
        {"Docs", false}, {"Photos", true}, {"写真", true}, {longest, true}};
    std::vector<BoxEntry> listed = List();
    ASSERT_EQ(listed.size(), 5u);  // the default box first
    EXPECT_EQ(std::vector<BoxEntry>(listed.begin() + 1, listed.end()), expected);
    EXPECT_TRUE(Exists(a->drive() + "Photos"));
    EXPECT_EQ(events.changed, 4);
}

TEST_F(BoxesTest, RenameReorderAndDeleteKeepTheStoresInStep) {
    for (const char* name : {"One", "Two", "Three"})
        ASSERT_TRUE(a->Run([&] { return ops->Create(name, true); }).Ok());
    const std::string first = List().front().name;  // the default box
    ASSERT_TRUE(a->Run([&] { return ops->Reorder({"Three", "One"}); }).Ok());
    EXPECT_EQ(Order(), (std::vector<std::string>{"Three", "One", first, "Two"}));
    EXPECT_EQ(a->Run([&] { return ops->Reorder({"One", "One"}); }).error, BoxError::BadOrder);
    EXPECT_EQ(a->Run([&] { return ops->Reorder({"Nope"}); }).error, BoxError::BadOrder);

    TrovTest::WriteFile(a->drive() + "One/f.txt", "x");
    ASSERT_TRUE(a->Run([&] { return ops->Rename("One", "Uno"); }).Ok());
    EXPECT_TRUE(Exists(a->drive() + "Uno/f.txt"));
    EXPECT_FALSE(Exists(a->drive() + "One"));
    EXPECT_EQ(Order(), (std::vector<std::string>{"Three", "Uno", first, "Two"}));
    EXPECT_EQ(List()[1], (BoxEntry{"Uno", true}));
    // Only the case changes: the box's own name is no conflict.
    EXPECT_TRUE(a->Run([&] { return ops->Rename("Uno", "UNO"); }).Ok());
    EXPECT_EQ(a->Run([&] { return ops->Rename("UNO", "two"); }).verdict, BoxNameVerdict::BoxExists);
    EXPECT_EQ(a->Run([&] { return ops->Rename("Missing", "X"); }).error, BoxError::NotABox);
    EXPECT_EQ(a->Run([&] { return ops->Rename("_RECVBOX", "X"); }).error, BoxError::NotABox);

    TrovTest::MakeDirs(a->drive() + "Three/deep/er");
    TrovTest::WriteFile(a->drive() + "Three/deep/er/g.txt", "y");
    events.removed.clear();
    ASSERT_TRUE(a->Run([&] { return ops->Delete("Three"); }).Ok());
    EXPECT_FALSE(Exists(a->drive() + "Three"));
    EXPECT_EQ(Order(), (std::vector<std::string>{"UNO", first, "Two"}));
    EXPECT_EQ(StoredNames(), (std::vector<std::string>{first, "UNO", "Two"}));
    EXPECT_EQ(events.removed, std::vector<std::string>{"Three"});
    // Reserved folders are never boxes, even when a hand-edited store names one.
    EXPECT_EQ(a->Run([&] { return ops->Delete("Quillora System"); }).error, BoxError::NotABox);
    EXPECT_TRUE(Exists(a->drive() + "Quillora System/Box.xml"));
}

// A store that cannot be saved: the rename is undone on the drive and in both stores.
TEST_F(BoxesTest, FailedRenameChangesNothing) {
    ASSERT_TRUE(a->Run([&] { return ops->Create("Keep", true); }).Ok());
    TrovTest::WriteFile(a->drive() + "Keep/f.txt", "x");
    const std::vector<BoxEntry> listBefore = List();
    const std::vector<std::string> orderBefore = Order();
    const std::string boxFile = a->drive() + "Quillora System/Box.xml";
    const std::string fileBefore = TrovTest::ReadFile(boxFile);
    const int changedBefore = events.changed;
    {
        TrovUtil::Fs::ScopedAtomicWriteHook fail(TrovUtil::Fs::FailAfterBytes(0));
        const BoxResult r = a->Run([&] { return ops->Rename("Keep", "Moved"); });
        EXPECT_EQ(r.error, BoxError::StoreFailed);
        EXPECT_NE(r.textId, 0u);
    }
    EXPECT_TRUE(Exists(a->drive() + "Keep/f.txt"));
    EXPECT_FALSE(Exists(a->drive() + "Moved"));
    EXPECT_EQ(List(), listBefore);
    EXPECT_EQ(Order(), orderBefore);
    EXPECT_EQ(TrovTest::ReadFile(boxFile), fileBefore);
    EXPECT_EQ(events.changed, changedBefore);
    // Open boxes as the peers see them: still "Keep".
    auto open = a->Run([] { return TrovCore::CBoxManager::Instance().OpenBoxNamesSnapshot(); });
    EXPECT_NE(std::find(open->begin(), open->end(), "Keep"), open->end());

    // A box whose folder cannot be removed stays listed, as open as it was.
    ASSERT_EQ(::rename((a->drive() + "Keep").c_str(), (a->drive() + "Keep.real").c_str()), 0);
    ASSERT_EQ(::symlink((a->drive() + "Keep.real").c_str(), (a->drive() + "Keep").c_str()), 0);
    EXPECT_EQ(a->Run([&] { return ops->Delete("Keep"); }).error, BoxError::FileSystem);
    EXPECT_EQ(List(), listBefore);
    EXPECT_TRUE(Exists(a->drive() + "Keep.real/f.txt"));  // no link followed
}

// Another member lists and reads a box; closed, it is out of reach for the very next command:
// a file in it is "not found" (3) and a listing of it is the empty list of the box rule.
TEST_F(BoxesTest, ClosedBoxIsOutOfReachOfOtherMembersAtOnce) {
    b = std::make_unique<Member>("127.73.0.3", "127.73.1.3", m_port, std::vector<std::string>{});
    ASSERT_TRUE(b->session->IsRunning());
    ASSERT_TRUE(a->Run([&] { return ops->Create("Shared", true); }).Ok());
    TrovTest::WriteFile(a->drive() + "Shared/f.txt", "abc");
    const std::string ip = a->session->MemberAddress();
    TrovApp::HelperOptions opt;
    opt.port = m_port;
    auto reach = [&] {
        return b->Run([&] {
            std::string list;
            TrovCore::StFileProperty prop;
            const uint8_t listed = TrovApp::RunGetFileList(
                ip, TrovCore::CGetFileListCommand::MODE_FOLDER, "Shared", list, opt);
            const bool seen = list.find("f.txt") != std::string::npos;
            const uint8_t got = TrovApp::RunGetFileProperty(ip, "Shared\\f.txt", prop, opt);
            return std::to_string(listed) + (seen ? " f.txt " : " - ") + std::to_string(got);
        });
    };
    EXPECT_EQ(reach(), "0 f.txt 0");
    ASSERT_TRUE(a->Run([&] { return ops->SetOpen("Shared", false); }).Ok());
    EXPECT_EQ(reach(), "0 - 3");
    EXPECT_EQ(List().back(), (BoxEntry{"Shared", false}));
    ASSERT_TRUE(a->Run([&] { return ops->SetOpenStates({{"Shared", true}}); }).Ok());
    EXPECT_EQ(reach(), "0 f.txt 0");
}

}  // namespace
