// Create, delete, rename and link against real servers on loopback with a temporary shared
// drive: the result codes, unique names, overwrite (read-only too), free space, files in use,
// the escaped create reply read back by an XML reader, shortcuts checked by an independent
// reader, and what a remote peer may change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <pugixml.hpp>
#include <string>

#include "core/command/CreateFileCommand.h"
#include "core/command/CreateLinkCommand.h"
#include "core/command/DeleteFileCommand.h"
#include "core/command/GetFileCommand.h"
#include "core/command/GetFileListForCopyCommand.h"
#include "core/command/GetLinkInfoCommand.h"
#include "core/command/LockFileCommand.h"
#include "core/command/PutFileCommand.h"
#include "core/command/RenameFileCommand.h"
#include "core/handlers/TransferFile.h"
#include "tests/core/support/MemberFixture.h"
#include "tests/core/support/ProtocolKit.h"
#include "util/fs/Sharing.h"
#include "util/misc/Misc.h"

namespace {

using namespace TrovCore;
using TrovTest::WriteFile;

// lstat does not follow links, so a link counts by itself: a dangling link exists, a link to a
// folder is no folder, and SizeOf gives the link's own size.
bool Exists(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}
bool IsDir(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
off_t SizeOf(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_size : -1;
}

// Each test gets the open box "box" and a folder "closed" that is left out of the open list.
class MutateTest : public TrovTest::MemberFixture {
protected:
    void SetUp() override {
        MemberFixture::SetUp();
        TrovTest::MakeDirs(Drive("box"));
        TrovTest::MakeDirs(Drive("closed"));
        SetOpenBoxes({"box"});
    }

    // Pairs an address with a port. Remote and Local pick the fixture's two servers: one is
    // reached as a remote peer, the other as this PC's own program, and the checks treat them
    // differently.
    struct Peer {
        const char* ip;
        uint32_t port;
    };
    Peer Remote() const { return {kRemoteIP, RemotePort()}; }
    Peer Local() const { return {kLocalIP, LocalPort()}; }

    // The order differs from Begin, which takes unique, overwrite, kind, size and then path. The
    // cases use kind 1 for a file and 2 for a folder. reply receives the XML the server returns.
    uint32_t Create(Peer p, const std::string& path, uint8_t kind = 1, int unique = 0,
                    int overwrite = 0, uint64_t size = 0, std::string* reply = nullptr) {
        CCreateFileCommand c;
        c.Begin(p.ip, p.port, unique, overwrite, kind, size, path, 1, 0);
        if (reply != nullptr)
            *reply = c.GetData();
        return c.GetLastError();
    }
    uint32_t Delete(Peer p, const std::string& path, uint8_t kind) {
        CDeleteFileCommand c;
        c.Begin(p.ip, p.port, path, kind, 1, 0);
        return c.GetLastError();
    }
    uint32_t Rename(Peer p, const std::string& from, const std::string& name) {
        CRenameFileCommand c;
        c.Begin(p.ip, p.port, from, name, 1, 0);
        return c.GetLastError();
    }
    uint32_t Link(Peer p, const std::string& target, const std::string& link, uint32_t mode) {
        CCreateLinkCommand c;
        c.Begin(p.ip, p.port, target, link, mode, 1, 0);
        return c.GetLastError();
    }
};

// The create reply, read back with an XML reader: the item's name.
std::string ReplyName(const std::string& reply) {
    // A parse failure returns "<unparsable>", so it shows up as a name mismatch. Files and folders
    // alike must report type "1", size "0" and a non-empty utime.
    pugi::xml_document doc;
    if (!doc.load_string(reply.c_str()))
        return "<unparsable>";
    pugi::xml_node item = doc.child("file_list").child("item");
    EXPECT_STREQ(item.attribute("type").value(), "1");
    EXPECT_STREQ(item.attribute("size").value(), "0");
    EXPECT_NE(std::string(item.attribute("utime").value()), "");
    return item.attribute("name").value();
}

TEST_F(MutateTest, CreateFileAndFolderResults) {
    WriteFile(Drive("box/a.txt"), "old");
    WriteFile(Drive("box/a (2).txt"), "x");
    TrovTest::MakeDirs(Drive("box/dir"));
    struct Case {
        const char* path;
        uint8_t kind;
        int unique, overwrite;
        uint32_t code;
        const char* created;  // name in the reply and on disk; "" = nothing checked
    } cases[] = {
        {"box\\new.txt", 1, 0, 0, 0, "new.txt"},
        {"box\\a.txt", 1, 0, 0, ALREADY_EXISTS, ""},
        {"box\\a.txt", 1, 1, 0, 0, "a (3).txt"},  // a (2).txt is taken too
        {"box\\dir", 2, 0, 0, ALREADY_EXISTS, ""},
        {"box\\dir", 2, 0, 1, GENERAL_ERROR, ""},  // an existing folder is not "overwritten"
        {"box\\dir", 2, 1, 0, 0, "dir (2)"},
        {"box\\dir", 1, 0, 1, NAME_IS_FOLDER, ""},
        {"box\\newdir", 2, 0, 0, 0, "newdir"},
        {"box\\missing\\x.txt", 1, 0, 0, NOT_FOUND, ""},
        {"box\\a&b <c> \"q\" 'é'.txt", 1, 0, 0, 0, "a&b <c> \"q\" 'é'.txt"},
        {"box\\bad\x01name", 1, 0, 0, NOT_FOUND, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string reply;
        EXPECT_EQ(Create(Remote(), c.path, c.kind, c.unique, c.overwrite, 0, &reply), c.code);
        // An empty created name means that case has nothing on disk to check.
        if (*c.created != '\0') {
            EXPECT_EQ(ReplyName(reply), c.created);
            const std::string onDisk = Drive("box/") + c.created;
            EXPECT_EQ(IsDir(onDisk), c.kind == 2);
            EXPECT_TRUE(Exists(onDisk));
        }
    }
    // No case overwrote a.txt, so it still holds "old".
    EXPECT_EQ(TrovTest::ReadFile(Drive("box/a.txt")), "old");
}

TEST_F(MutateTest, CreateOverwritesEvenReadOnlyFiles) {
    WriteFile(Drive("box/w.txt"), "content");
    WriteFile(Drive("box/ro.txt"), "content");
    ASSERT_EQ(::chmod(Drive("box/ro.txt").c_str(), 0444), 0);
    for (const char* name : {"w.txt", "ro.txt"}) {
        SCOPED_TRACE(name);
        // Overwrite truncates both files to 0 bytes, including the one with mode 0444.
        EXPECT_EQ(Create(Remote(), std::string("box\\") + name, 1, 0, 1), 0u);
        EXPECT_EQ(SizeOf(Drive("box/") + name), 0);
    }
    struct stat st {};
    ASSERT_EQ(::stat(Drive("box/ro.txt").c_str(), &st), 0);
    // After the overwrite, the former read-only file is writable by its owner.
    EXPECT_TRUE(st.st_mode & S_IWUSR) << "read-only attribute cleared";
}

TEST_F(MutateTest, CreateRefusesFileInUseAndTooLongPaths) {
    WriteFile(Drive("box/busy.txt"), "data");
    TrovUtil::UniqueFd held;
    // held keeps busy.txt open. The overwrite must then fail without truncating.
    ASSERT_EQ(TrovUtil::Fs::OpenShared(Drive("box/busy.txt"), O_RDONLY, 0, held), 0u);
    EXPECT_EQ(Create(Remote(), "box\\busy.txt", 1, 0, 1), SHARING_VIOLATION);
    EXPECT_EQ(TrovTest::ReadFile(Drive("box/busy.txt")), "data") << "nothing truncated";
    // A missing folder on the way: a path past the length limit is 18, a short one 3.
    const std::string longName(250, 'n');
    EXPECT_EQ(Create(Remote(), "box\\nothere\\" + longName, 1), PATH_TOO_LONG);
    EXPECT_EQ(Create(Remote(), "box\\nothere\\" + longName, 2), PATH_TOO_LONG);
    EXPECT_EQ(Create(Remote(), "box\\nothere\\short", 2), NOT_FOUND);
}

TEST_F(MutateTest, CreateChecksFreeSpaceCountingTheReplacedFile) {
    uint64_t avail = 0, total = 0, totalFree = 0;
    ASSERT_EQ(TrovUtil::CMisc::GetDiskFreeSpaceW(Drive(), avail, total, totalFree), 1);
    // huge asks for 2^40 bytes more than are free, so the create fails and makes no file.
    const uint64_t huge = avail + (1ull << 40);  // a terabyte more than there is
    EXPECT_EQ(Create(Remote(), "box\\big.bin", 1, 0, 0, huge), DISK_FULL);
    EXPECT_FALSE(Exists(Drive("box/big.bin")));
    // A sparse file that big in the way counts as space the new file may use.
    {
        int fd = ::open(Drive("box/big.bin").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // ftruncate makes the file 2^40 + 2^30 bytes long without filling it. Because its size
        // counts as freed when it is replaced, the requested space now fits, and the create
        // empties it.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>((1ull << 40) + (1ull << 30))), 0);
        ::close(fd);
    }
    EXPECT_EQ(Create(Remote(), "box\\big.bin", 1, 0, 1, huge), 0u);
    EXPECT_EQ(SizeOf(Drive("box/big.bin")), 0);
}

TEST_F(MutateTest, DeleteResults) {
    WriteFile(Drive("box/f.txt"), "x");
    WriteFile(Drive("box/ro.txt"), "x");
    ASSERT_EQ(::chmod(Drive("box/ro.txt").c_str(), 0444), 0);
    WriteFile(Drive("box/keep.txt"), "x");
    TrovTest::MakeDirs(Drive("box/full"));
    WriteFile(Drive("box/full/inner.txt"), "x");
    TrovTest::MakeDirs(Drive("box/empty"));
    WriteFile(Drive("box/busy.txt"), "x");
    TrovUtil::UniqueFd held;
    ASSERT_EQ(TrovUtil::Fs::OpenShared(Drive("box/busy.txt"), O_RDONLY, 0, held), 0u);
    struct Case {
        const char* path;
        uint8_t kind;
        uint32_t code;
        bool gone;
    } cases[] = {
        {"box\\f.txt", 1, 0, true},
        {"box\\ro.txt", 1, 0, true},
        {"box\\keep.txt", 0, 0, false},  // kind 0: success, nothing deleted
        {"box\\full", 2, FOLDER_NOT_EMPTY, false},
        {"box\\empty", 2, 0, true},
        {"box\\full", 1, ACCESS_DENIED, false},
        {"box\\busy.txt", 1, SHARING_VIOLATION, false},
        {"box\\none.txt", 1, NOT_FOUND, true},
        {"box\\none\\x.txt", 1, NOT_FOUND, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Delete(Remote(), c.path, c.kind), c.code);
        // The wire path uses backslashes, so they become '/' to give the local path for the check.
        std::string local = Drive(c.path);
        for (char& ch : local)
            if (ch == '\\')
                ch = '/';
        EXPECT_EQ(!Exists(local), c.gone);
    }
}

TEST_F(MutateTest, RenameResults) {
    WriteFile(Drive("box/a.txt"), "a");
    WriteFile(Drive("box/b.txt"), "b");
    WriteFile(Drive("box/busy.txt"), "x");
    TrovTest::MakeDirs(Drive("box/sub"));
    TrovUtil::UniqueFd held;
    ASSERT_EQ(TrovUtil::Fs::OpenShared(Drive("box/busy.txt"), O_RDONLY, 0, held), 0u);
    // The rename onto b.txt fails with ALREADY_EXISTS and leaves b.txt as it was.
    EXPECT_EQ(Rename(Remote(), "box\\a.txt", "b.txt"), ALREADY_EXISTS);
    EXPECT_EQ(TrovTest::ReadFile(Drive("box/b.txt")), "b");
    EXPECT_EQ(Rename(Remote(), "box\\a.txt", "c.txt"), 0u);
    EXPECT_EQ(TrovTest::ReadFile(Drive("box/c.txt")), "a");
    // A trailing backslash on the source folder is accepted.
    EXPECT_EQ(Rename(Remote(), "box\\sub\\", "sub2"), 0u);
    EXPECT_TRUE(IsDir(Drive("box/sub2")));
    EXPECT_EQ(Rename(Remote(), "box\\none.txt", "x.txt"), NOT_FOUND);
    EXPECT_EQ(Rename(Remote(), "box\\busy.txt", "free.txt"), SHARING_VIOLATION);
    // The new name is taken relative to the item's folder. Through the missing folder "nothere", a
    // 250-character name is PATH_TOO_LONG and a short one is NOT_FOUND.
    EXPECT_EQ(Rename(Remote(), "box\\c.txt", "nothere\\" + std::string(250, 'n')), PATH_TOO_LONG);
    EXPECT_EQ(Rename(Remote(), "box\\c.txt", "nothere\\x"), NOT_FOUND);
}

// What a remote peer may change, and that this PC's own program is not bound by it.
TEST_F(MutateTest, RemotePeerChangesOnlyInsideOpenBoxesAndTheReceiveFolder) {
    WriteFile(Drive("closed/secret.txt"), "s");
    WriteFile(Drive("box/f.txt"), "f");
    WriteFile(Drive("top.txt"), "t");
    // The link in the box leads to the test folder above the drive.
    ASSERT_EQ(::symlink(m_dir.path().c_str(), Drive("box/out").c_str()), 0);
    const std::string recv = Recv();
    struct Case {
        const char* what;
        uint32_t code;
        uint32_t result;
    };
    // Every call runs in order while the array is built, and the codes are compared afterwards.
    // The drive root, an open box and the receive folder themselves get ACCESS_DENIED. Anything
    // outside the open boxes and the receive folder is NOT_FOUND.
    const Case cases[] = {
        {"create at the drive root", Create(Remote(), "new.txt"), NOT_FOUND},
        {"create the drive root", Create(Remote(), "\\", 2, 0, 1), ACCESS_DENIED},
        {"replace an open box", Create(Remote(), "box", 2, 0, 1), ACCESS_DENIED},
        {"unique name beside an open box", Create(Remote(), "box", 2, 1), ACCESS_DENIED},
        {"create in a closed box", Create(Remote(), "closed\\x.txt"), NOT_FOUND},
        {"create through a link out", Create(Remote(), "box\\out\\x.txt"), NOT_FOUND},
        {"create above the drive", Create(Remote(), "box\\..\\..\\x.txt"), NOT_FOUND},
        {"create by a drive letter", Create(Remote(), "C:\\x.txt"), NOT_FOUND},
        {"create in the receive folder", Create(Remote(), recv + "/in.txt"), 0},
        {"delete an open box", Delete(Remote(), "box", 2), ACCESS_DENIED},
        {"delete the receive folder", Delete(Remote(), recv, 2), ACCESS_DENIED},
        {"delete in a closed box", Delete(Remote(), "closed\\secret.txt", 1), NOT_FOUND},
        {"delete at the drive root", Delete(Remote(), "top.txt", 1), NOT_FOUND},
        {"rename an open box", Rename(Remote(), "box", "box2"), ACCESS_DENIED},
        {"rename into a closed box", Rename(Remote(), "box\\f.txt", "..\\closed\\f.txt"),
         NOT_FOUND},
        {"rename to the drive root", Rename(Remote(), "box\\f.txt", "..\\f.txt"), NOT_FOUND},
        {"rename out of a closed box", Rename(Remote(), "closed\\secret.txt", "x"), NOT_FOUND},
        {"link into a closed box", Link(Remote(), "box\\f.txt", "closed\\f.lnk", 3), NOT_FOUND},
        {"link to a closed box", Link(Remote(), "closed\\secret.txt", "box\\s.lnk", 3), NOT_FOUND},
        {"link over an open box", Link(Remote(), "box\\f.txt", "box", 2), ACCESS_DENIED},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.code, c.result) << c.what;
    // Afterwards nothing leaked: the secret is intact, box is still a folder, no file sits above
    // the drive, the unique create beside the box made no "box (2)", and only the receive folder
    // gained a file.
    EXPECT_EQ(TrovTest::ReadFile(Drive("closed/secret.txt")), "s");
    EXPECT_TRUE(IsDir(Drive("box")));
    EXPECT_FALSE(Exists(m_dir.path() + "/x.txt"));
    EXPECT_FALSE(Exists(Drive("box (2)")));
    EXPECT_TRUE(Exists(recv + "/in.txt"));

    // This PC's own program may change anything.
    EXPECT_EQ(Create(Local(), "new.txt"), 0u);
    // The program renames inside the closed box, deletes that file and then the now-empty folder.
    // The file must go first, since a folder with content is FOLDER_NOT_EMPTY.
    EXPECT_EQ(Rename(Local(), "closed\\secret.txt", "open.txt"), 0u);
    EXPECT_EQ(Delete(Local(), "closed\\open.txt", 1), 0u);
    EXPECT_EQ(Delete(Local(), "closed", 2), 0u);
}

TEST_F(MutateTest, MalformedRequestEndsOnlyThatCommand) {
    // A create request cut short inside its size field, then a normal one.
    TrovTest::KitCommand bad(CMD_CREATE_FILE, {1, 0, 1, 0, 0});
    bad.Do(kRemoteIP, RemotePort());
    EXPECT_EQ(bad.GetLastError(), GENERAL_ERROR);
    EXPECT_EQ(Create(Remote(), "box\\after.txt"), 0u);
}

// The shortcut's target, read back by our reader and by an independent one.
std::string LnkInfo(const std::string& link) {
    std::string out;
    // Runs lnkinfo with the path in single quotes and gathers its stdout and stderr. The result is
    // "" when popen fails.
    FILE* p = ::popen(("lnkinfo '" + link + "' 2>&1").c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[512];
    while (::fgets(buf, sizeof(buf), p) != nullptr)
        out += buf;
    ::pclose(p);
    return out;
}

TEST_F(MutateTest, CreateLinkModes) {
    WriteFile(Drive("box/doc.txt"), "d");
    const std::string target = Drive("box/doc.txt");
    // Mode 3 creates the link. GetLinkInfo returns 1 and the full local target.
    EXPECT_EQ(Link(Remote(), "box\\doc.txt", "box\\doc.lnk", 3), 0u);
    std::string resolved;
    ASSERT_EQ(TrovUtil::CMisc::GetLinkInfo(Drive("box/doc.lnk"), resolved), 1);
    EXPECT_EQ(resolved, target);
    // The independent reader is used only where lnkinfo is installed. Elsewhere this check is
    // skipped.
    if (::access("/usr/bin/lnkinfo", X_OK) == 0) {
        const std::string info = LnkInfo(Drive("box/doc.lnk"));
        EXPECT_NE(info.find(target), std::string::npos) << info;
    }

    // Mode 3 refuses an existing link, and mode 1 picks the unique name doc (2).lnk instead.
    EXPECT_EQ(Link(Remote(), "box\\doc.txt", "box\\doc.lnk", 3), ALREADY_EXISTS);
    EXPECT_EQ(Link(Remote(), "box\\doc.txt", "box\\doc.lnk", 1), 0u);
    EXPECT_TRUE(Exists(Drive("box/doc (2).lnk")));
    WriteFile(Drive("box/other.txt"), "o");
    // Mode 2 replaces the existing link, which then leads to other.txt.
    EXPECT_EQ(Link(Remote(), "box\\other.txt", "box\\doc.lnk", 2), 0u);
    ASSERT_EQ(TrovUtil::CMisc::GetLinkInfo(Drive("box/doc.lnk"), resolved), 1);
    EXPECT_EQ(resolved, Drive("box/other.txt"));
    EXPECT_EQ(Link(Remote(), "box\\gone.txt", "box\\g.lnk", 3), NOT_FOUND);
    // Mode 7 is GENERAL_ERROR and creates nothing. A missing target is NOT_FOUND, and a
    // 300-character name is PATH_TOO_LONG.
    EXPECT_EQ(Link(Remote(), "box\\doc.txt", "box\\m.lnk", 7), GENERAL_ERROR);
    EXPECT_EQ(Link(Remote(), "box\\doc.txt", "box\\" + std::string(300, 'l') + ".lnk", 3),
              PATH_TOO_LONG);
    EXPECT_FALSE(Exists(Drive("box/m.lnk")));
}

// The drive root is only listed, searched and asked about by a remote peer. Named in any of
// its spellings as the target of a shortcut, the source or target of a block, the file of a
// lock or the folder of a copy list, it looks missing; the root itself is not created or
// deleted. This PC's own program keeps its rights.
TEST_F(MutateTest, DriveRootIsNoOperandForARemotePeer) {
    WriteFile(Drive("box/f.txt"), "f");
    ASSERT_EQ(::symlink(Drive().c_str(), Drive("box/up").c_str()), 0);
    const std::string roots[] = {"", "\\", ".", "box\\..", "box\\up", Drive(), Drive() + "/"};
    for (const std::string& root : roots) {
        SCOPED_TRACE("drive root as \"" + root + "\"");
        EXPECT_EQ(Link(Remote(), root, "box\\root.lnk", 3), NOT_FOUND);
        EXPECT_EQ(Link(Remote(), root, "box\\root.lnk", 1), NOT_FOUND);
        EXPECT_FALSE(Exists(Drive("box/root.lnk")));
        EXPECT_FALSE(Exists(Drive("box/root (2).lnk")));

        // A block request without a path is refused before any look-up (4).
        const uint32_t transfer = root.empty() ? ACCESS_DENIED : NOT_FOUND;
        CGetFileCommand get;
        get.Begin(kRemoteIP, RemotePort(), root, "", NO_FILE_HANDLE, NO_FILE_HANDLE, 0, 4, 1, 0);
        EXPECT_EQ(get.GetLastError(), transfer);
        uint8_t data[4] = {'d', 'a', 't', 'a'};
        CPutFileCommand put;
        // Init loads the 4 bytes, and Redo sends them.
        put.Init(kRemoteIP, RemotePort(), data, root, NO_FILE_HANDLE, 0, 4, 1, 0);
        put.Redo();
        EXPECT_EQ(put.GetLastError(), transfer);
        for (uint8_t mode : {1, 2}) {
            CLockFileCommand lock;
            lock.Begin(kRemoteIP, RemotePort(), mode, root, 0);
            // Waits at most 5000 × 1 ms for the lock command either to end or to report a lock. It
            // then unlocks and waits for the end before reading the error.
            for (int i = 0; i < 5000 && !lock.IsEnded() && !lock.IsLocked(); ++i)
                ::usleep(1000);
            EXPECT_FALSE(lock.IsLocked()) << "mode " << int(mode);
            lock.UnLock();
            for (int i = 0; i < 5000 && !lock.IsEnded(); ++i)
                ::usleep(1000);
            EXPECT_EQ(lock.GetLastError(), NOT_FOUND) << "mode " << int(mode);
        }
        CGetFileListForCopyCommand list;
        list.Begin(kRemoteIP, RemotePort(), root, 1, 0);
        EXPECT_EQ(list.GetLastError(), NOT_FOUND);

        // Whichever spelling names it, the root is neither created over nor deleted.
        EXPECT_EQ(Create(Remote(), root, 2, 0, 1), ACCESS_DENIED);
        EXPECT_EQ(Delete(Remote(), root, 2), ACCESS_DENIED);
    }
    EXPECT_TRUE(IsDir(Drive("box")));

    // A shortcut that leads to the drive root is not answered with that target either.
    uint32_t err = 0;
    ASSERT_TRUE(TrovUtil::CMisc::CreateLink(Drive("box/up"), Drive("box/up.lnk"), &err));
    for (bool local : {false, true}) {
        CGetLinkInfoCommand info;
        info.Begin(local ? kLocalIP : kRemoteIP, local ? LocalPort() : RemotePort(),
                   "box\\up.lnk", 1, 0);
        EXPECT_EQ(info.GetLastError(), local ? 0u : (uint32_t)NOT_FOUND) << "local " << local;
        EXPECT_EQ(info.GetPath(), local ? "box\\up" : "") << "local " << local;
    }

    // This PC's own program may point a shortcut at the drive root.
    EXPECT_EQ(Link(Local(), "", "box\\root.lnk", 3), 0u);
    std::string resolved;
    ASSERT_EQ(TrovUtil::CMisc::GetLinkInfo(Drive("box/root.lnk"), resolved), 1);
    EXPECT_EQ(resolved, Drive());
}

}  // namespace
