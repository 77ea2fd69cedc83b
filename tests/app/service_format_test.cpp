// The disk format of the companion daemon: the DiskFormat record byte for byte, the
// format's pure rules (label, cluster size, the skeleton read without links and within
// limits), a dry-run daemon's refusals, and as root a real format of an image file with the
// application's own skeleton, checked with fsck.fat, blkid and mtools (nothing is mounted).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/format/FormatSkeleton.h"
#include "app/service/ServiceChannel.h"
#include "tests/app/support/ServicedChild.h"
#include "tests/support/SkipOrFail.h"
#include "tests/support/TempDir.h"
#include "tools/serviced/FormatExecutor.h"
#include "util/ipc/ShmObject.h"

using namespace TrovApp;
using TrovServiced::CFormatExecutor;
using TrovServiced::SkeletonEntry;
using TrovTest::RunCommand;

namespace {

std::string Resolved(const std::string& path) {
    char* r = realpath(path.c_str(), nullptr);
    std::string out = r != nullptr ? r : path;
    free(r);
    return out;
}

// A daemon of this test (own channel prefix, lock, log and settings) and a channel to it.
struct FormatDaemon {
    TrovTest::TempDir dir;
    std::string prefix = TrovTest::UniqueChannelPrefix();
    TrovTest::ServicedChild child;
    CServiceChannel channel;

    std::string Log() const { return TrovTest::ReadWhole(dir / "log"); }
    bool Start(bool dryRun, const std::string& settings) {
        if (TrovUtil::CShmObject::SetNamePrefix(prefix) != 1)
            return false;
        TrovTest::WriteFile(dir / "serviced.conf", "[serviced]\n" + settings);
        chmod((dir / "serviced.conf").c_str(), 0644);
        std::vector<std::string> args = {
            "--channel-prefix", prefix,     "--lock-file",        dir / "lock", "--log",
            dir / "log",        "--config", dir / "serviced.conf"};
        if (dryRun)
            args.insert(args.begin(), "--dry-run");
        return child.Start(args) && channel.Open().empty();
    }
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

// Waits (bounded) until the status file ends the format.
std::vector<std::string> WaitForEnd(const std::string& folder) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::vector<std::string> states;
    while (std::chrono::steady_clock::now() < until) {
        states = ParseFormatStatus(StatusOf(folder));
        if (!states.empty() && (states.back() == "done" || states.back() == "in-use" ||
                                states.back().rfind("failed", 0) == 0))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return states;
}

}  // namespace

TEST(FormatRecord, BytesAndBack) {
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
    EXPECT_FALSE(EncodeDiskFormat("/dev/sdb1", "/" + std::string(259, 'w'), b).ok());
}

TEST(FormatRules, LabelAndClusterSize) {
    // FAT keeps 11 characters: the name's whole words that fit.
    EXPECT_EQ(CFormatExecutor::FatLabel(CFormatExecutor::kVolumeLabel), "QUILLORA");
    EXPECT_EQ(CFormatExecutor::FatLabel("data"), "DATA");
    EXPECT_EQ(CFormatExecutor::FatLabel("ABCDEFGHIJKLMN"), "ABCDEFGHIJK");
    EXPECT_EQ(CFormatExecutor::FatLabel("AB CD EF GH IJ"), "AB CD EF GH");
    constexpr uint64_t MiB = 1024 * 1024;
    struct Row {
        uint64_t bytes;
        unsigned sector, spc;
    } rows[] = {
        {32768 * MiB, 512, 16}, {32768 * MiB, 4096, 2},
        {600 * MiB, 512, 16},   {300 * MiB, 512, 8},  // too small for 8 KiB clusters: 4 KiB
        {64 * MiB, 512, 1},  // the test image: 512-byte clusters keep it FAT32
        {16 * MiB, 512, 1},  // too small for any: mkfs.fat decides
    };
    for (const Row& r : rows)
        EXPECT_EQ(CFormatExecutor::SectorsPerCluster(r.bytes, r.sector), r.spc)
            << r.bytes / MiB << " MiB, " << r.sector;
}

TEST(FormatRules, SkeletonIsReadWithoutLinksAndWithinLimits) {
    TrovTest::TempDir dir;
    std::string work;
    ASSERT_EQ(MakeFormatWorkFolder(dir.path(), work), "");
    ASSERT_EQ(BuildFormatSkeleton(work, "My Box"), "");
    TrovTest::WriteFile(work + "/status", "unmounting\n");  // the daemon's own file
    const int fd = open(work.c_str(), O_RDONLY | O_DIRECTORY);
    std::vector<SkeletonEntry> entries;
    ASSERT_EQ(CFormatExecutor::ReadSkeleton(fd, entries), "");
    std::vector<std::string> seen;
    for (const SkeletonEntry& e : entries)
        seen.push_back(e.path + (e.folder ? "/" : "") + (e.hidden ? " H" : ""));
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
    FormatDaemon d;
    const std::string prog = Resolved(d.dir.path()) + "/prog",
                      other = Resolved(d.dir.path()) + "/other";
    TrovTest::MakeDirs(prog);
    TrovTest::MakeDirs(other);
    TrovTest::MakeDirs(d.dir / "sys/bus/usb/devices");
    const std::string image = Resolved(d.dir.path()) + "/disk.img", stray = prog + "/stray.img";
    TrovTest::WriteFile(image, std::string(4096, 'Q'));
    TrovTest::WriteFile(stray, std::string(4096, 'Q'));
    ASSERT_EQ(symlink(other.c_str(), (prog + "/link").c_str()), 0);
    auto work = [&](const std::string& name) {
        const std::string w = prog + "/" + name;
        TrovTest::MakeDirs(w);
        EXPECT_EQ(BuildFormatSkeleton(w, "My Box"), "");
        return w;
    };
    ASSERT_EQ(symlink(work("target").c_str(), (prog + "/inner").c_str()), 0);
    ASSERT_TRUE(d.Start(true, "program_folders=" + prog + "\nsysfs_root=" + (d.dir / "sys") +
                                  "\ntest_format_image=" + image + "\n"))
        << d.Log();

    struct Row {
        std::string disk, folder, log;
        std::string status;  // the status file afterwards ("<none>": not written)
    };
    const std::string w1 = work("w1"), w2 = work("w2"), w7 = work("w7"), w8 = work("w8");
    ASSERT_EQ(symlink("/etc/passwd", (w7 + "/Quillora System/passwd").c_str()), 0);
    const Row rows[] = {
        {"/dev/null", w1, "refused: disk \"/dev/null\" is not a block device",
         "failed disk \"/dev/null\" is not a block device\n"},
        {stray, w2, "is not a device under /dev",
         "failed disk \"" + stray + "\" is not a device under /dev\n"},
        {image, other,
         "refused: work folder: \"" + other + "\" (" + other + ") is not below an allowed folder",
         "<none>"},
        {image, prog + "/link", "is not below an allowed folder", "<none>"},
        {image, prog + "/inner", "is not its own resolved path", "<none>"},
        {image, prog, "is not below an allowed folder", "<none>"},
        {image, "prog/w1", "not an absolute path", "<none>"},
        {image, w7,
         "refused: work folder: \"Quillora System/passwd\" is neither a file nor a folder",
         "failed work folder: \"Quillora System/passwd\" is neither a file nor a folder\n"},
        {image, w8,
         "dry-run, would: format " + image +
             " as FAT32 (label QUILLORA, 512-byte clusters) and write 5 entries from " + w8,
         "failed dry-run\n"},
    };
    size_t seen = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.disk + " " + r.folder);
        ASSERT_TRUE(
            d.channel.Send({ServiceRecordKind::DiskFormat, "", "", r.disk, r.folder, ""}, 10000)
                .ok());
        const std::string log = d.Log();
        const size_t at = log.rfind("record DiskFormat");
        ASSERT_NE(at, std::string::npos);
        ASSERT_GT(at, seen) << "no new line for this record";
        seen = at;
        EXPECT_NE(log.substr(at).find(r.log), std::string::npos) << log.substr(at);
        const std::string statusFolder = r.folder == prog + "/link"    ? other
                                         : r.folder == prog + "/inner" ? prog + "/target"
                                                                       : r.folder;
        if (r.folder[0] == '/') {
            EXPECT_EQ(StatusOf(statusFolder), r.status);
        }
    }
    EXPECT_EQ(StatusOf(prog + "/target"), "<none>");
    EXPECT_EQ(TrovTest::ReadWhole(image), std::string(4096, 'Q'));  // nothing touched
    EXPECT_EQ(TrovTest::ReadWhole(stray), std::string(4096, 'Q'));
    EXPECT_EQ(d.child.Stop(), 0);
}

TEST(FormatDaemon, FormatsAnImageFileAsRoot) {
    if (geteuid() != 0)
        TROV_SKIP_OR_FAIL_IN_CI("formatting needs root");
    for (const char* tool : {"mkfs.fat", "fsck.fat", "blkid", "mattrib", "mtype"})
        if (RunCommand({"sh", "-c",
                        std::string("command -v ") + tool + " || test -x /usr/sbin/" + tool}) != 0)
            TROV_SKIP_OR_FAIL_IN_CI(std::string("needs ") + tool + " (dosfstools, mtools)");
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    FormatDaemon d;
    const std::string prog = Resolved(d.dir.path()) + "/prog",
                      image = Resolved(d.dir.path()) + "/disk.img";
    TrovTest::MakeDirs(prog);
    ASSERT_EQ(RunCommand({"truncate", "-s", "64M", image}), 0);
    std::string work;
    ASSERT_EQ(MakeFormatWorkFolder(prog, work), "");
    ASSERT_EQ(BuildFormatSkeleton(work, "My Box"), "");
    ASSERT_EQ(chown(work.c_str(), 65534, 65534), 0);  // the status file goes to the owner
    ASSERT_TRUE(d.Start(false, "program_folders=" + prog + "\ntest_format_image=" + image + "\n"))
        << d.Log();
    ASSERT_TRUE(
        d.channel.Send({ServiceRecordKind::DiskFormat, "", "", image, work, ""}, 10000).ok());
    const std::vector<std::string> states = WaitForEnd(work);
    ASSERT_EQ(states,
              (std::vector<std::string>{"unmounting", "formatting", "writing", "checking", "done"}))
        << d.Log();
    struct stat st;
    ASSERT_EQ(stat((work + "/status").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_NE(d.Log().find("record DiskFormat done: format " + image + " as FAT32 (label QUILLORA"),
              std::string::npos)
        << d.Log();

    std::string out;
    EXPECT_EQ(RunCommand({"fsck.fat", "-n", image}, &out), 0) << out;
    ASSERT_EQ(RunCommand({"blkid", image}, &out), 0);
    EXPECT_NE(out.find("TYPE=\"vfat\""), std::string::npos) << out;
    EXPECT_NE(out.find(" LABEL=\"QUILLORA\""), std::string::npos) << out;
    struct Attr {
        const char* path;
        bool hidden;
    } attrs[] = {{"::/_RECVBOX", true},
                 {"::/Quillora System", true},
                 {"::/My Box", false},
                 {"::/Quillora System/BoxOrder.quillora", true},
                 {"::/Quillora System/Box.xml", false}};
    for (const Attr& a : attrs) {
        ASSERT_EQ(RunCommand({"mattrib", "-i", image, a.path}, &out), 0) << a.path << out;
        const std::string flags = out.substr(0, out.find("::/"));
        EXPECT_EQ(flags.find('H') != std::string::npos, a.hidden) << a.path << ": " << out;
    }
    ASSERT_EQ(RunCommand({"mtype", "-i", image, "::/Quillora System/Box.xml"}, &out), 0);
    EXPECT_NE(out.find("name=\"My Box\""), std::string::npos) << out;
    EXPECT_NE(out.find("open=\"1\""), std::string::npos) << out;
    ASSERT_EQ(RunCommand({"mtype", "-i", image, "::/Quillora System/BoxOrder.quillora"}, &out), 0);
    EXPECT_EQ(out, "");  // present (mattrib above found it) and empty: no order yet
    EXPECT_EQ(d.child.Stop(), 0);
}
