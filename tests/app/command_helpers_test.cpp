// The blocking command helpers and the table of error texts: every helper against a real
// member server on loopback (a remote peer on 127.0.0.2 with a temporary shared drive), its
// outputs, its error reports, and cancelling it from another thread.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "app/commands/CommandErrorText.h"
#include "app/commands/CommandHelpers.h"
#include "core/command/CreateLinkCommand.h"
#include "core/command/GetFileListCommand.h"
#include "core/protocol/Codes.h"
#include "core/protocol/SharedRecords.h"
#include "core/store/UserManager.h"
#include "shared/GlobalData.h"
#include "tests/core/support/MemberFixture.h"
#include "tests/core/support/ProtocolKit.h"
#include "util/config/Timing.h"
#include "util/text/TextCatalogue.h"

namespace {

using namespace TrovApp;
using namespace TrovCore;
using TrovTest::WriteFile;

// Uses lstat rather than stat, so a link counts as present even when its target is missing, which
// lets the link created below be checked as a file of its own.
bool Exists(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// ASSERT_EQ here only returns from this helper, so a failed load is recorded but the calling test
// carries on with whatever texts are there.
void LoadTexts() {
    std::string error;
    ASSERT_EQ(TrovUtil::CTextCatalogue::Instance().LoadDefault(&error), 1) << error;
}

// Each named code has its own text id; every other code, including SUCCESS, 255 and a code with a
// bit above the low 16 set, falls back to the general text 10012.
TEST(CommandErrorText, EachCodeHasItsMessageAndOthersTheGeneralOne) {
    LoadTexts();
    const struct {
        uint32_t code;
        uint32_t textId;
    } cases[] = {
        {COMMUNICATION_ERROR, 10011}, {NOT_FOUND, 10009},         {ACCESS_DENIED, 10007},
        {ALREADY_EXISTS, 10008},      {FOLDER_NOT_EMPTY, 10010},  {PATH_TOO_LONG, 10042},
        {SHARING_VIOLATION, 10222},   {DISK_FULL, 10224},
        // Codes the table does not name.
        {SUCCESS, 10012},             {GENERAL_ERROR, 10012},     {NAME_IS_FOLDER, 10012},
        {NOT_A_FOLDER, 10012},        {CANCELLED, 10012},         {OUT_OF_MEMORY, 10012},
        {WRONG_RECIPIENT, 10012},     {255, 10012},               {0x10000 + DISK_FULL, 10012},
    };
    // 0x10000 + DISK_FULL shows that the lookup compares the whole code rather than its low bits.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(CommandErrorTextId(c.code), c.textId);
        const std::string text = CommandErrorText(c.code);
        EXPECT_EQ(text, TrovUtil::LoadText(c.textId));
        // rfind('#', 0) is 0 only when the text starts with '#', which this test treats as a text
        // id that has no wording.
        EXPECT_NE(text.rfind('#', 0), 0u) << "no wording: " << text;
    }
}

// Serves a temporary shared drive through the remote peer; each helper below is called with that
// peer's address and the port from Opt.
class HelperTest : public TrovTest::MemberFixture {
protected:
    void SetUp() override {
        MemberFixture::SetUp();
        LoadTexts();
        // box/ a.txt (3 bytes)  sub/        closed/ secret.txt
        TrovTest::MakeDirs(Drive("box/sub"));
        TrovTest::MakeDirs(Drive("closed"));
        WriteFile(Drive("box/a.txt"), "abc");
        WriteFile(Drive("closed/secret.txt"), "s");
        // Only "box" is open: "closed" exists on disk, but the property, file system and capacity
        // cases below expect NOT_FOUND for it, not ACCESS_DENIED.
        SetOpenBoxes({"box"});
    }

    // Options for the remote server that collect every report.
    HelperOptions Opt(bool showErrors = false, const std::string& title = "") {
        // Each call builds fresh options whose onError appends to reports, so a test sees exactly
        // the reports its own calls made.
        HelperOptions o;
        o.port = RemotePort();
        o.showErrors = showErrors;
        o.title = title;
        o.onError = [this](const CommandErrorReport& r) { reports.push_back(r); };
        return o;
    }

    // Expected to stay empty for successful calls; the error test clears it before each run.
    std::vector<CommandErrorReport> reports;
};

TEST_F(HelperTest, QueriesReturnTheMembersAnswers) {
    std::string list;
    // Paths are relative to the shared drive and use backslashes; the list comes back as text with
    // a name attribute for each entry.
    ASSERT_EQ(RunGetFileList(kRemoteIP, CGetFileListCommand::MODE_FOLDER, "box", list, Opt()), 0);
    EXPECT_NE(list.find("name=\"a.txt\""), std::string::npos) << list;
    EXPECT_NE(list.find("name=\"sub\""), std::string::npos) << list;

    StFileProperty prop;
    ASSERT_EQ(RunGetFileProperty(kRemoteIP, "box\\a.txt", prop, Opt()), 0);
    EXPECT_EQ(prop.kind, StFileProperty::KIND_FILE);
    EXPECT_EQ(prop.size, 3u);

    // The blocking and non-blocking forms must give the same answers for the same paths.
    for (bool blocking : {true, false}) {
        SCOPED_TRACE(blocking);
        uint8_t kind = 0;
        ASSERT_EQ(RunGetFileType(kRemoteIP, "box\\sub", kind, blocking, Opt()), 0);
        EXPECT_EQ(kind, 2);
        bool exists = false;
        ASSERT_EQ(RunCheckFileExist(kRemoteIP, "box\\a.txt", exists, blocking, Opt()), 0);
        EXPECT_TRUE(exists);
        // A missing file is not an error: the code is 0 and exists is set to false.
        ASSERT_EQ(RunCheckFileExist(kRemoteIP, "box\\gone.txt", exists, blocking, Opt()), 0);
        EXPECT_FALSE(exists);
    }

    std::string fileSystem;
    ASSERT_EQ(RunGetFileSystem(kRemoteIP, "box", fileSystem, Opt()), 0);
    EXPECT_FALSE(fileSystem.empty());
    uint64_t total = 0, freeBytes = 0;
    ASSERT_EQ(RunGetDiskCapacity(kRemoteIP, "box", total, freeBytes, Opt()), 0);
    EXPECT_GT(total, 0u);
    EXPECT_LE(freeBytes, total);
    EXPECT_TRUE(reports.empty());
}

TEST_F(HelperTest, ChangesReachTheSharedDrive) {
    // Make-unique: the second file gets another name, and the helper says which.
    std::string first, second;
    // Two make-unique creates of the same name: the first keeps it, the second gets another name
    // that really exists on the drive.
    ASSERT_EQ(RunCreateFile(kRemoteIP, true, false, 1, 0, "box\\new.txt", first, Opt()), 0);
    ASSERT_EQ(RunCreateFile(kRemoteIP, true, false, 1, 0, "box\\new.txt", second, Opt()), 0);
    EXPECT_EQ(first, "new.txt");
    EXPECT_FALSE(second.empty());
    EXPECT_NE(second, first);
    EXPECT_TRUE(Exists(Drive("box/" + second)));
    std::string none;
    ASSERT_EQ(RunCreateFile(kRemoteIP, false, false, 2, 0, "box\\dir", none, Opt()), 0);
    EXPECT_TRUE(none.empty());  // the name is given only for make-unique
    EXPECT_TRUE(Exists(Drive("box/dir")));

    // The new name is a bare name, and the file stays in its folder.
    ASSERT_EQ(RunRenameFile(kRemoteIP, "box\\new.txt", "renamed.txt", Opt()), 0);
    EXPECT_TRUE(Exists(Drive("box/renamed.txt")));
    EXPECT_FALSE(Exists(Drive("box/new.txt")));

    ASSERT_EQ(RunCreateLink(kRemoteIP, "box\\a.txt", "box\\a.lnk",
                            CCreateLinkCommand::MODE_FAIL_IF_EXISTS, Opt()),
              0);
    std::string target;
    // The link's target comes back in the same backslash form it was given.
    ASSERT_EQ(RunGetLinkInfo(kRemoteIP, "box\\a.lnk", target, Opt()), 0);
    EXPECT_EQ(target, "box\\a.txt");

    ASSERT_EQ(RunDeleteFile(kRemoteIP, "box\\renamed.txt", 1, Opt()), 0);
    EXPECT_FALSE(Exists(Drive("box/renamed.txt")));
    EXPECT_TRUE(reports.empty());
}

TEST_F(HelperTest, MemberInformationText) {
    ASSERT_TRUE(CUserManager::Instance().Initialize(m_dir / "User.xml"));
    ASSERT_TRUE(CUserManager::Instance().ChangeUserName("Helper Test"));
    static TrovGlobal::GlobalData global;
    global.nSoftwareType = 1;  // Wi-Fi: no disk sizes asked
    global.strRecvPath.Set(Recv());
    // The global pointer is set only around the call and reset before the ASSERT, so a failing
    // code cannot leave it pointing at this object.
    SetGlobalDataPointer(&global);
    std::string info;
    const uint8_t code = RunGetMemberInfo(kRemoteIP, info, Opt());
    SetGlobalDataPointer(nullptr);
    ASSERT_EQ(code, 0);
    // The first element after the XML declaration must be the member element.
    EXPECT_EQ(info.find("<member "), info.find('<', info.find("?>"))) << info;
    EXPECT_NE(info.find("name=\"Helper Test\""), std::string::npos) << info;
}

// Every helper's error path: the code, empty outputs, and a report only where the helper
// shows errors (with the caller's title, or its default caption).
TEST_F(HelperTest, ErrorsGiveTheCodeAndAreReportedWhereTheHelperShowsThem) {
    // reportsWhenAsked and reportsUnasked say whether a report is expected with and without
    // showErrors; only "list" reports even when not asked.
    struct Case {
        const char* name;
        std::function<uint8_t(const HelperOptions&)> run;
        uint8_t code;
        uint32_t defaultCaption;
        bool reportsWhenAsked;   // showErrors set
        bool reportsUnasked;     // showErrors not set
    };
    // Outputs start with non-empty or non-zero values, so the checks after the loop show that a
    // failure clears them.
    std::string text = "stale";
    StFileProperty prop;
    prop.kind = 1;
    uint8_t kind = 9;
    bool exists = true;
    uint64_t total = 1, freeBytes = 1;
    const Case cases[] = {
        {"list", [&](const HelperOptions& o) {
             return RunGetFileList(kRemoteIP, 1, "box\\gone", text, o); }, NOT_FOUND, 10702,
         true, true},
        {"create", [&](const HelperOptions& o) {
             return RunCreateFile(kRemoteIP, false, false, 1, 0, "box\\a.txt", text, o); },
         ALREADY_EXISTS, 10703, true, false},
        {"rename", [&](const HelperOptions& o) {
             return RunRenameFile(kRemoteIP, "box\\gone.txt", "x.txt", o); }, NOT_FOUND, 10049,
         true, false},
        {"property", [&](const HelperOptions& o) {
             return RunGetFileProperty(kRemoteIP, "closed\\secret.txt", prop, o); }, NOT_FOUND,
         10704, false, false},
        {"type", [&](const HelperOptions& o) {
             return RunGetFileType(kRemoteIP, "box\\gone", kind, false, o); }, NOT_FOUND, 10705,
         true, false},
        {"delete", [&](const HelperOptions& o) {
             return RunDeleteFile(kRemoteIP, "box\\gone.txt", 1, o); }, NOT_FOUND, 10706, false,
         false},
        {"link", [&](const HelperOptions& o) {
             return RunCreateLink(kRemoteIP, "box\\gone.txt", "box\\g.lnk", 3, o); }, NOT_FOUND,
         10015, true, false},
        {"link info", [&](const HelperOptions& o) {
             return RunGetLinkInfo(kRemoteIP, "box\\gone.lnk", text, o); }, NOT_FOUND, 10707,
         true, false},
        {"exists", [&](const HelperOptions& o) {
             // A closed port turns these two cases into COMMUNICATION_ERROR instead of a file
             // error.
             HelperOptions closed = o;
             closed.port = TrovTest::ClosedPort();
             return RunCheckFileExist(kRemoteIP, "box\\a.txt", exists, true, closed); },
         COMMUNICATION_ERROR, 10708, true, false},
        {"member info", [&](const HelperOptions& o) {
             HelperOptions closed = o;
             closed.port = TrovTest::ClosedPort();
             return RunGetMemberInfo(kRemoteIP, text, closed); }, COMMUNICATION_ERROR, 10709,
         true, false},
        {"file system", [&](const HelperOptions& o) {
             return RunGetFileSystem(kRemoteIP, "closed", text, o); }, NOT_FOUND, 10710, false,
         false},
        {"capacity", [&](const HelperOptions& o) {
             return RunGetDiskCapacity(kRemoteIP, "closed", total, freeBytes, o); }, NOT_FOUND,
         10712, false, false},
    };
    // Twelve cases, each run with and without showErrors and with an empty and a given title: 48
    // runs, each expecting 0 or 1 reports.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool asked : {false, true}) {
            for (const std::string& title : {std::string(), std::string("My Caption")}) {
                reports.clear();
                EXPECT_EQ(c.run(Opt(asked, title)), c.code);
                const bool reported = asked ? c.reportsWhenAsked : c.reportsUnasked;
                ASSERT_EQ(reports.size(), reported ? 1u : 0u) << asked;
                if (reported) {
                    EXPECT_EQ(reports[0].code, c.code);
                    // An empty title falls back to the helper's own caption text; a given title is
                    // used as it stands.
                    EXPECT_EQ(reports[0].caption,
                              title.empty() ? TrovUtil::LoadText(c.defaultCaption) : title);
                    EXPECT_EQ(reports[0].textId, CommandErrorTextId(c.code));
                    EXPECT_EQ(reports[0].text, CommandErrorText(c.code));
                }
            }
        }
    }
    // No output survives a failure (every helper above failed each time).
    EXPECT_TRUE(text.empty());
    // Each of these outputs was last written by a failing call, so each must be back at zero or
    // false.
    EXPECT_EQ(prop.kind, 0);
    EXPECT_EQ(kind, 0);
    EXPECT_FALSE(exists);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(freeBytes, 0u);
}

// A member that takes the request and never answers: only the cancel flag ends the helper,
// which then gives 0 with no output and no report, also for the helpers that otherwise run
// on the calling thread.
TEST_F(HelperTest, CancelFromAnotherThreadEndsTheHelperWithZeroAndNoOutput) {
    // The receive limit is raised so that waiting for a reply cannot end the helper; only the
    // cancel flag can.
    TrovUtil::Timing t = TrovUtil::Timings();
    t.socketRecvLimitMs = 600000;
    TrovUtil::ScopedTiming scoped(t);
    // Reads the one request, then keeps reading until the client closes, never sending a reply.
    TrovTest::ScriptServer mute([](int fd, int) {
        TrovTest::ScriptServer::ReadPacket(fd);
        uint8_t b;
        while (TrovTest::ScriptServer::ReadExact(fd, &b, 1)) {
        }
    });
    struct Case {
        const char* name;
        std::function<uint8_t(const HelperOptions&, std::string&)> run;
    };
    const Case cases[] = {
        {"list (calling thread)", [](const HelperOptions& o, std::string& out) {
             return RunGetFileList("127.0.0.1", 1, "box", out, o); }},
        {"file system (calling thread)", [](const HelperOptions& o, std::string& out) {
             return RunGetFileSystem("127.0.0.1", "box", out, o); }},
        {"member info (own thread)", [](const HelperOptions& o, std::string& out) {
             return RunGetMemberInfo("127.0.0.1", out, o); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Socket::CancelFlag cancel;
        HelperOptions o = Opt(true);
        o.port = mute.port();
        o.cancel = &cancel;
        // The canceller waits for the connection count to rise, so the flag is set only once the
        // request is in flight, polling every millisecond.
        const int before = mute.connections();
        std::thread canceller([&] {
            while (mute.connections() == before)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            cancel = 1;
        });
        // Starts non-empty to show that a cancelled helper clears its output.
        std::string out = "stale";
        // Cancelling gives 0 and no report, even though showErrors is set.
        EXPECT_EQ(c.run(o, out), 0);
        canceller.join();
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(reports.empty());
    }

    // A flag set before the call: nothing is sent at all.
    Socket::CancelFlag cancel(1);
    HelperOptions o = Opt(true);
    o.port = mute.port();
    o.cancel = &cancel;
    // An unchanged connection count proves that no connection was opened when the flag was already
    // set before the call.
    const int before = mute.connections();
    StFileProperty prop;
    EXPECT_EQ(RunGetFileProperty("127.0.0.1", "box\\a.txt", prop, o), 0);
    EXPECT_EQ(mute.connections(), before);
    EXPECT_EQ(prop.kind, 0);
}

}  // namespace
