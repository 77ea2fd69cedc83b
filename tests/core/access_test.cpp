// What a peer may reach: hostile request paths, the box rule, links leading out, the receive
// folder, the local peer; and the path helpers of the handlers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/access/AccessPolicy.h"
#include "core/access/PathResolver.h"
#include "core/protocol/Codes.h"
#include "core/protocol/SharedRecords.h"
#include "core/server/PathHelpers.h"
#include "tests/support/TempDir.h"

using namespace TrovCore;

namespace {

// Every test starts from the same layout in a fresh temporary folder: a drive with the box "open"
// and the folders "closed" and "Quillora System", a receive folder beside the drive, and an
// "outside" folder. The global drive and the policy singleton are then pointed at them.
class AccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The drive and recv are siblings under tmp, so the receive folder lies outside the drive
        // and can be named only by its absolute path.
        drive = tmp / "drive";
        recv = tmp / "recv";
        TrovTest::MakeDirs(drive + "/open/sub");
        TrovTest::MakeDirs(drive + "/closed");
        TrovTest::MakeDirs(drive + "/Quillora System");
        TrovTest::MakeDirs(recv);
        TrovTest::MakeDirs(tmp / "outside");
        TrovTest::WriteFile(drive + "/open/a.txt", "a");
        TrovTest::WriteFile(drive + "/closed/secret.txt", "s");
        TrovTest::WriteFile(tmp / "outside/secret.txt", "s");
        TrovTest::WriteFile(recv + "/got.txt", "g");
        // Links: out of the drive, into a closed box, and a harmless one inside the box.
        ::symlink((tmp / "outside").c_str(), (drive + "/open/out").c_str());
        ::symlink("../closed", (drive + "/open/toclosed").c_str());
        ::symlink("/etc/passwd", (drive + "/open/passwd").c_str());
        ::symlink("sub", (drive + "/open/insub").c_str());
        ::symlink("loop", (drive + "/open/loop").c_str());
        // TROV_DRIVE is global state that the resolver reads. TearDown resets it, so no later test
        // resolves against this temporary drive.
        TROV_DRIVE = drive;
        policy.SetReceiveFolder(recv);
        // Only "open" is listed. "closed" and "Quillora System" exist on disk but are missing from
        // the list, and that is what makes them refused.
        policy.SetOpenBoxes(
            std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"open"}));
    }
    // The policy is a process-wide singleton. Clearing it keeps a later test from seeing a receive
    // folder or boxes that are deleted with tmp.
    void TearDown() override {
        TROV_DRIVE = "";
        policy.SetReceiveFolder("");
        policy.SetOpenBoxes(nullptr);
    }
    // Resolves as a remote peer (false). The local-peer test calls ResolveRequestPath with true
    // itself. The result is 0 on success or an error code such as NOT_FOUND.
    uint8_t Remote(const std::string& wire, CResolvedPath& out) {
        return ResolveRequestPath(wire, false, out);
    }

    TrovTest::TempDir tmp;
    std::string drive, recv;
    CAccessPolicy& policy = CAccessPolicy::Instance();
};

}  // namespace

TEST_F(AccessTest, HostilePathsNeverLeaveTheAllowedPlaces) {
    // Each entry tries one way out: climbing with "..", mixed separators, drive letters, UNC and
    // device prefixes, absolute paths, the closed box, the system folder, each link made in SetUp,
    // a link loop, and the box name in another letter case.
    const char* hostile[] = {
        "..",
        "..\\..\\etc\\passwd",
        "open\\..\\..\\outside\\secret.txt",
        "open/../closed/secret.txt",
        "open\\sub\\..\\..\\closed",
        "open/..\\closed\\secret.txt",
        "C:\\Windows\\win.ini",
        "c:secret.txt",
        "\\\\server\\share\\x",
        "//server/share/x",
        "\\\\?\\C:\\x",
        "/etc/passwd",
        "/",
        "closed",
        "closed\\secret.txt",
        "Quillora System\\Box.xml",
        "open\\out\\secret.txt",
        "open\\out",
        "open\\toclosed\\secret.txt",
        "open\\passwd",
        "open\\loop",
        "OPEN\\a.txt",
    };
    for (const char* wire : hostile) {
        CResolvedPath out;
        // The streamed strPath shows where a wrongly accepted path would have led.
        EXPECT_EQ(Remote(wire, out), NOT_FOUND) << wire << " -> " << out.strPath;
    }
    // The absolute form of a closed box is refused too.
    CResolvedPath out;
    // An absolute path inside the drive gets the same box rule as the relative form.
    EXPECT_EQ(Remote(drive + "/closed/secret.txt", out), NOT_FOUND);
}

TEST_F(AccessTest, RemotePeerReachesOpenBoxesReceiveFolderAndTheDriveRoot) {
    // strBelow is the part below the box or receive folder. For example, "open\\sub\\..\\a.txt"
    // folds the ".." inside the box to drive/open/a.txt with below "a.txt". The link insub is
    // followed, so below becomes "sub/x". Paths that do not exist yet still resolve.
    struct Case {
        std::string wire;
        PathScope scope;
        std::string path;
        std::string below;
    } cases[] = {
        {"", PathScope::DriveRoot, drive, ""},
        {"\\", PathScope::DriveRoot, drive, ""},
        {"open", PathScope::OpenBox, drive + "/open", ""},
        {"open\\a.txt", PathScope::OpenBox, drive + "/open/a.txt", "a.txt"},
        {"\\open/sub\\.\\new.txt", PathScope::OpenBox, drive + "/open/sub/new.txt", "sub/new.txt"},
        {"open\\sub\\..\\a.txt", PathScope::OpenBox, drive + "/open/a.txt", "a.txt"},
        {"open\\insub\\x", PathScope::OpenBox, drive + "/open/sub/x", "sub/x"},
        {"open\\new folder\\deeper", PathScope::OpenBox, drive + "/open/new folder/deeper",
         "new folder/deeper"},
        {recv, PathScope::ReceiveFolder, recv, ""},
        {recv + "/got.txt", PathScope::ReceiveFolder, recv + "/got.txt", "got.txt"},
        {drive + "/open/a.txt", PathScope::OpenBox, drive + "/open/a.txt", "a.txt"},
    };
    for (const Case& c : cases) {
        CResolvedPath out;
        // ASSERT stops at the first refused case, whose outputs would not be worth comparing.
        ASSERT_EQ(Remote(c.wire, out), 0) << c.wire;
        EXPECT_EQ(out.scope, c.scope) << c.wire;
        EXPECT_EQ(out.strPath, c.path) << c.wire;
        EXPECT_EQ(out.strBelow, c.below) << c.wire;
    }
    // Closing the box closes it for every path below it.
    policy.SetOpenBoxes(nullptr);
    CResolvedPath out;
    // The list is read again at each resolution, so a path that resolved a moment ago is refused
    // once the box is closed.
    EXPECT_EQ(Remote("open\\a.txt", out), NOT_FOUND);
}

TEST_F(AccessTest, OpenResolvedRefusesALinkSwappedInAfterResolution) {
    CResolvedPath out;
    // "late" does not exist when it is resolved. The link out of the box is made only between
    // resolution and open.
    ASSERT_EQ(Remote("open\\sub\\late", out), 0);
    // After the check, someone puts a link there that leads out of the box.
    ASSERT_EQ(::symlink((tmp / "outside/secret.txt").c_str(), (drive + "/open/sub/late").c_str()),
              0);
    // OpenResolved returns -1 here, so the open checks the path again rather than trusting the
    // earlier resolution.
    EXPECT_EQ(OpenResolved(out, O_RDONLY), -1);
    // A plain file still opens. This shows that the refusal above comes from the swapped-in link.
    ASSERT_EQ(Remote("open\\a.txt", out), 0);
    int fd = OpenResolved(out, O_RDONLY);
    ASSERT_GE(fd, 0);
    ::close(fd);
}

TEST_F(AccessTest, LocalPeerNamesAbsolutePathsButNotDriveLettersOrClimbsAboveTheDrive) {
    CResolvedPath out;
    // With true (this PC's own program), an absolute path outside the drive resolves, and so does
    // a closed box. Drive letters, UNC names and climbs above the drive are still NOT_FOUND.
    ASSERT_EQ(ResolveRequestPath(tmp / "outside/secret.txt", true, out), 0);
    EXPECT_EQ(out.strPath, tmp / "outside/secret.txt");
    ASSERT_EQ(ResolveRequestPath("closed\\secret.txt", true, out), 0);
    EXPECT_EQ(out.strPath, drive + "/closed/secret.txt");
    int fd = OpenResolved(out, O_RDONLY);
    EXPECT_GE(fd, 0);
    if (fd >= 0)
        ::close(fd);
    EXPECT_EQ(ResolveRequestPath("C:\\x.txt", true, out), NOT_FOUND);
    EXPECT_EQ(ResolveRequestPath("\\\\host\\share", true, out), NOT_FOUND);
    EXPECT_EQ(ResolveRequestPath("..\\x", true, out), NOT_FOUND);
}

TEST_F(AccessTest, NoDriveMeansNothingRelativeResolves) {
    // With no drive, relative paths have nothing to resolve against. The receive folder is named
    // absolutely, so it still resolves.
    TROV_DRIVE = "";
    CResolvedPath out;
    EXPECT_EQ(Remote("open\\a.txt", out), NOT_FOUND);
    EXPECT_EQ(Remote(recv + "/got.txt", out), 0);  // the receive folder stays reachable
}

TEST_F(AccessTest, MakeUniqueNameFindsTheNextFreeNumber) {
    TrovTest::WriteFile(drive + "/open/report.doc", "");
    TrovTest::WriteFile(drive + "/open/report (2).doc", "");
    // A free path comes back unchanged. Otherwise " (n)" goes before the last dot, with n counting
    // up from 2: report.doc and report (2).doc are taken, so the result is (3).
    EXPECT_EQ(MakeUniqueName(drive + "/open/report.doc"), drive + "/open/report (3).doc");
    EXPECT_EQ(MakeUniqueName(drive + "/open/free.txt"), drive + "/open/free.txt");
    // A trailing slash is dropped. The leading dot of ".profile" is no extension, so the number
    // goes at its end. In "v1.2", ".2" counts as the extension.
    EXPECT_EQ(MakeUniqueName(drive + "/open/sub/"), drive + "/open/sub (2)");
    TrovTest::WriteFile(drive + "/open/.profile", "");
    EXPECT_EQ(MakeUniqueName(drive + "/open/.profile"), drive + "/open/.profile (2)");
    TrovTest::MakeDirs(drive + "/open/v1.2");
    EXPECT_EQ(MakeUniqueName(drive + "/open/v1.2"), drive + "/open/v1 (2).2");
}

TEST_F(AccessTest, StripDriveRootCutsTheRootWithoutRegardToAsciiCase) {
    // TROV_DRIVE holds the drive with a trailing slash.
    EXPECT_EQ(TROV_DRIVE.Get(), drive + "/");
    // The root is cut and '/' becomes '\\'. The root is compared without regard to ASCII case,
    // while the rest keeps its case.
    EXPECT_EQ(StripDriveRoot(drive + "/open/a.txt"), "open\\a.txt");
    std::string upper = drive + "/open/a.txt";
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    EXPECT_EQ(StripDriveRoot(upper), "OPEN\\A.TXT");
    // Outside the drive StripDriveRoot gives "", while StripDriveRootOrKeep gives back its input.
    EXPECT_EQ(StripDriveRoot("/elsewhere/a.txt"), "");
    EXPECT_EQ(StripDriveRootOrKeep("/elsewhere/a.txt"), "/elsewhere/a.txt");
    // With false, "/srv/share" matches the start of "/srv/shared" in the middle of a path
    // component, so what is left is "d/x", written with a backslash.
    EXPECT_EQ(StripRoot("/srv/shared/x", "/srv/share", false), "d\\x");  // a plain prefix
}
