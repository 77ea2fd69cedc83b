// The disk format of the companion daemon: the DiskFormat record byte for byte, the
// format's pure rules (label, the skeleton read without links and within limits) and a
// dry-run daemon's refusals. The real format through udisks2 is in service_udisks_test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/format/FormatSkeleton.h"
#include "app/service/ServiceChannel.h"
#include "tests/app/support/ServicedChild.h"
#include "tests/support/FakeSysfs.h"
#include "tests/support/SkipOrFail.h"
#include "tests/support/TempDir.h"
#include "tools/serviced/FormatExecutor.h"
#include "util/ipc/ShmObject.h"

using namespace TrovApp;
using TrovServiced::CFormatExecutor;
using TrovServiced::SkeletonEntry;

namespace {

// Asks realpath for a newly allocated buffer and falls back to the path as given when it cannot be
// resolved, so a missing path comes back unchanged; free on a null result does nothing.
std::string Resolved(const std::string& path) {
    char* r = realpath(path.c_str(), nullptr);
    std::string out = r != nullptr ? r : path;
    free(r);
    return out;
}

// A daemon of this test (own channel prefix, lock, log and settings) and a channel to it.
struct FormatDaemon {
    TrovTest::TempDir dir;
    // Each daemon gets a prefix of its own, so its shared-memory channel objects cannot meet those
    // of another test or run.
    std::string prefix = TrovTest::UniqueChannelPrefix();
    TrovTest::ServicedChild child;
    CServiceChannel channel;

    std::string Log() const { return TrovTest::ReadWhole(dir / "log"); }
    // The process-wide name prefix is set before the child starts, so that channel.Open below
    // looks for the objects under this daemon's prefix; a refused prefix gives false at once.
    bool Start(bool dryRun, const std::string& settings) {
        if (TrovUtil::CShmObject::SetNamePrefix(prefix) != 1)
            return false;
        TrovTest::WriteFile(dir / "serviced.conf", "[serviced]\n" + settings);
        // Sets the settings file to 0644 whatever mode WriteFile left it with.
        chmod((dir / "serviced.conf").c_str(), 0644);
        std::vector<std::string> args = {
            "--channel-prefix", prefix,     "--lock-file",        dir / "lock", "--log",
            dir / "log",        "--config", dir / "serviced.conf"};
        // Only the dry-run flag differs between the two modes; it goes in front of the shared
        // arguments.
        if (dryRun)
            args.insert(args.begin(), "--dry-run");
        // Both a started child and an empty error from Open are needed for true.
        return child.Start(args) && channel.Open().empty();
    }
    // Stops the child before the default prefix comes back and this prefix's objects are removed,
    // so later tests in the same process use the default names again.
    ~FormatDaemon() {
        child.Stop();
        TrovUtil::CShmObject::SetNamePrefix("/quillora-");
        TrovTest::RemoveShmObjects(prefix);
    }
};

std::string StatusOf(const std::string& folder) {
    struct stat st;
    if (stat((folder + "/status").c_str(), &st) != 0)
        return "<none>";
    return TrovTest::ReadWhole(folder + "/status");
}

}  // namespace

TEST(FormatRecord, BytesAndBack) {
    // Filled with 0xee first: any byte the encoder leaves unwritten then differs from the zero
    // bytes of want and fails the byte-by-byte check.
    ServiceRecordBytes b{};
    b.fill(0xee);
    ASSERT_TRUE(EncodeServiceRecord({ServiceRecordKind::DiskFormat, "", "", "/dev/sdb1",
                                     "/home/u/.local/share/quillora/format-a1", ""},
                                    b)
                    .ok());
    ServiceRecordBytes want{};
    want[0] = 2;
    want[4] = 4;
    const std::string disk = "/dev/sdb1", work = "/home/u/.local/share/quillora/format-a1";
    // Each character takes two bytes, the character in the first and zero in the second, so the
    // disk field runs from byte 8 and the work folder field from byte 528, 520 bytes later.
    for (size_t i = 0; i < disk.size(); ++i)
        want[8 + 2 * i] = static_cast<unsigned char>(disk[i]);
    for (size_t i = 0; i < work.size(); ++i)
        want[528 + 2 * i] = static_cast<unsigned char>(work[i]);
    for (size_t i = 0; i < b.size(); ++i)
        ASSERT_EQ(b[i], want[i]) << "byte " << i;
    ServiceRecord back;
    ASSERT_TRUE(DecodeServiceRecord(b.data(), b.size(), back).ok());
    EXPECT_EQ(back.kind, ServiceRecordKind::DiskFormat);
    EXPECT_EQ(back.disk, disk);
    EXPECT_EQ(back.path, work);
    EXPECT_STREQ(ServiceRecordKindName(back.kind), "DiskFormat");
    // A work path of 260 characters ("/" plus 259) is too long to encode.
    EXPECT_FALSE(EncodeDiskFormat("/dev/sdb1", "/" + std::string(259, 'w'), b).ok());
}

TEST(FormatRules, Label) {
    // FAT keeps 11 characters: the name's whole words that fit.
    EXPECT_EQ(CFormatExecutor::FatLabel(CFormatExecutor::kVolumeLabel), "QUILLORA");
    EXPECT_EQ(CFormatExecutor::FatLabel("data"), "DATA");
    // Fourteen letters with no space are cut to the first 11.
    EXPECT_EQ(CFormatExecutor::FatLabel("ABCDEFGHIJKLMN"), "ABCDEFGHIJK");
    // "AB CD EF GH" is exactly 11 characters, so the whole word "IJ" that would pass the limit is
    // dropped.
    EXPECT_EQ(CFormatExecutor::FatLabel("AB CD EF GH IJ"), "AB CD EF GH");
}

TEST(FormatRules, SkeletonIsReadWithoutLinksAndWithinLimits) {
    TrovTest::TempDir dir;
    std::string work;
    ASSERT_EQ(MakeFormatWorkFolder(dir.path(), work), "");
    ASSERT_EQ(BuildFormatSkeleton(work, "My Box"), "");
    // The status file is absent from the expected listing below, so ReadSkeleton does not report
    // it as part of the skeleton.
    TrovTest::WriteFile(work + "/status", "unmounting\n");  // the daemon's own file
    const int fd = open(work.c_str(), O_RDONLY | O_DIRECTORY);
    std::vector<SkeletonEntry> entries;
    ASSERT_EQ(CFormatExecutor::ReadSkeleton(fd, entries), "");
    std::vector<std::string> seen;
    for (const SkeletonEntry& e : entries)
        seen.push_back(e.path + (e.folder ? "/" : "") + (e.hidden ? " H" : ""));
    // Folders end in "/" and hidden entries in " H"; these are the 5 entries a dry-run format
    // reports writing.
    EXPECT_EQ(seen,
              (std::vector<std::string>{"My Box/", "Quillora System/ H", "Quillora System/Box.xml",
                                        "Quillora System/BoxOrder.quillora H", "_RECVBOX/ H"}));
    for (const SkeletonEntry& e : entries)
        if (e.path == "Quillora System/BoxOrder.quillora") {
            EXPECT_EQ(e.content, "");  // a new order file is empty: no boxes yet
        }
    close(fd);

    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* error;
    } cases[] = {
        {"link", [&](const std::string& w) { symlink("/etc", (w + "/_RECVBOX/etc").c_str()); },
         "\"_RECVBOX/etc\" is neither a file nor a folder"},
        {"fifo", [](const std::string& w) { mkfifo((w + "/pipe").c_str(), 0600); },
         "\"pipe\" is neither a file nor a folder"},
        {"FAT name", [](const std::string& w) { TrovTest::WriteFile(w + "/a:b", "x"); },
         "\"a:b\": not a name a FAT file system can hold"},
        {"large",
         [](const std::string& w) { truncate((w + "/Quillora System/Box.xml").c_str(), 9 << 20); },
         "larger than"},
        {"deep", [](const std::string& w) { TrovTest::MakeDirs(w + "/a/b/c/d"); },
         "folders nested too deep"},
        {"many",
         [](const std::string& w) {
             for (int i = 0; i < 70; ++i)
                 TrovTest::MakeDirs(w + "/_RECVBOX/" + std::to_string(i));
         },
         "more than 64 entries"},
    };
    // Every case builds a fresh work folder, so each read meets exactly one fault; entries is
    // reused and only the error text is checked.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string w;
        ASSERT_EQ(MakeFormatWorkFolder(dir.path(), w), "");
        ASSERT_EQ(BuildFormatSkeleton(w, "My Box"), "");
        c.make(w);
        const int wfd = open(w.c_str(), O_RDONLY | O_DIRECTORY);
        const std::string err = CFormatExecutor::ReadSkeleton(wfd, entries);
        close(wfd);
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
    }
}

TEST(FormatDaemon, RefusalsAndDryRunTouchNothing) {
    struct stat st;
    if (stat("/dev/loop7", &st) != 0 || !S_ISBLK(st.st_mode))
        TROV_SKIP_OR_FAIL_IN_CI("needs the block device /dev/loop7");
    FormatDaemon d;
    // Paths are resolved because the daemon refuses a work folder that is not its own resolved
    // path, and the temporary folder may itself lie behind a link.
    const std::string prog = Resolved(d.dir.path()) + "/prog",
                      other = Resolved(d.dir.path()) + "/other";
    TrovTest::MakeDirs(prog);
    TrovTest::MakeDirs(other);
    TrovTest::FakeSysfs sys;
    sys.Device("1-1", "13fe", "3e00");
    sys.Disk("1-1", "loop7", "7:7", "2048");
    const std::string stray = prog + "/stray.img";
    TrovTest::WriteFile(stray, std::string(4096, 'Q'));
    // "link" points outside prog to a folder with no skeleton.
    ASSERT_EQ(symlink(other.c_str(), (prog + "/link").c_str()), 0);
    auto work = [&](const std::string& name) {
        const std::string w = prog + "/" + name;
        TrovTest::MakeDirs(w);
        EXPECT_EQ(BuildFormatSkeleton(w, "My Box"), "");
        return w;
    };
    // "inner" points to a complete skeleton in prog/target, so the only fault of that row is the
    // link itself.
    ASSERT_EQ(symlink(work("target").c_str(), (prog + "/inner").c_str()), 0);
    ASSERT_TRUE(d.Start(true, "sysfs_root=" + sys.root() + "\n")) << d.Log();

    struct Row {
        std::string disk, folder, reply;
        std::string status;  // the status file afterwards ("<none>": not written)
    };
    const std::string w1 = work("w1"), w2 = work("w2"), w7 = work("w7"), w8 = work("w8");
    // A link inside an otherwise valid skeleton must be refused rather than followed to
    // /etc/passwd.
    ASSERT_EQ(symlink("/etc/passwd", (w7 + "/Quillora System/passwd").c_str()), 0);
    const Row rows[] = {
        {"/dev/null", w1, "disk \"/dev/null\" is not a block device",
         "failed disk \"/dev/null\" is not a block device\n"},
        {stray, w2, "is not a device under /dev",
         "failed disk \"" + stray + "\" is not a device under /dev\n"},
        {"/dev/loop7", prog + "/link", "is not its own resolved path", "<none>"},
        {"/dev/loop7", prog + "/inner", "is not its own resolved path", "<none>"},
        {"/dev/loop7", "prog/w1", "not an absolute path", "<none>"},
        {"/dev/loop7", w7, "work folder: \"Quillora System/passwd\" is neither a file nor a folder",
         "failed work folder: \"Quillora System/passwd\" is neither a file nor a folder\n"},
        {"/dev/loop7", w8,
         "format /dev/loop7 as vfat (label QUILLORA) and write 5 entries from " + w8,
         "failed dry-run\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.disk + " " + r.folder);
        const ServiceSendResult res =
            d.channel.Send({ServiceRecordKind::DiskFormat, "", "", r.disk, r.folder, ""}, 10000);
        ASSERT_TRUE(res.ok());
        EXPECT_NE(res.reply.text.find(r.reply), std::string::npos) << res.reply.text;
        EXPECT_EQ(res.reply.outcome,
                  r.folder == w8 ? ServiceOutcome::DryRun : ServiceOutcome::Refused);
        const std::string statusFolder = r.folder == prog + "/link"    ? other
                                         : r.folder == prog + "/inner" ? prog + "/target"
                                                                       : r.folder;
        // The relative folder is refused before any status could be written, so its status is not
        // checked.
        if (r.folder[0] == '/') {
            EXPECT_EQ(StatusOf(statusFolder), r.status);
        }
    }
    EXPECT_EQ(StatusOf(prog + "/target"), "<none>");
    // The regular file offered as a disk still holds its 4096 bytes of 'Q'.
    EXPECT_EQ(TrovTest::ReadWhole(stray), std::string(4096, 'Q'));  // nothing touched
    EXPECT_EQ(d.child.Stop(), 0);
}
