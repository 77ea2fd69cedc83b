// Shortcut files: CMisc::CreateLink / GetLinkInfo round trips (files, folders, non-ASCII
// names, the 259-unit limit), error codes, atomic replacement, links made by other writers,
// an independent reader (lnkinfo) on our files, and truncated or damaged files (run these
// under AddressSanitizer: a read past the end fails there, not only a wrong result).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/SkipOrFail.h"
#include "tests/support/TempDir.h"
#include "util/fs/AtomicFile.h"
#include "util/fs/DirList.h"
#include "util/fs/ShellLink.h"
#include "util/fs/WinError.h"
#include "util/misc/Misc.h"
#include "util/text/Utf.h"

using TrovTest::MakeDirs;
using TrovTest::ReadFile;
using TrovTest::TempDir;
using TrovTest::WriteFile;
using TrovUtil::CMisc;
namespace Fs = TrovUtil::Fs;

namespace {

bool Exists(const std::string& p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0;
}

int EntryCount(const std::string& folder) {
    std::vector<std::string> names;
    Fs::FolderListing listing;
    if (listing.Open(AT_FDCWD, folder, true) != 0)
        return -1;
    listing.ReadNames(names, false, folder);
    return static_cast<int>(names.size());
}

// Parses bytes held in a buffer of exactly their size, so ASan sees any read past the end.
bool ParseExact(std::string_view bytes, Fs::ShellLinkData& out) {
    auto buffer = std::make_unique<char[]>(std::max<size_t>(bytes.size(), 1));
    std::copy(bytes.begin(), bytes.end(), buffer.get());
    std::string reason;
    return Fs::ParseShellLink(std::string_view(buffer.get(), bytes.size()), out, reason);
}

Fs::ShellLinkData ParseFile(const std::string& path) {
    Fs::ShellLinkData d;
    EXPECT_TRUE(ParseExact(ReadFile(path), d)) << path;
    return d;
}

void PutU16(std::string& b, uint16_t v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>(v >> 8);
}
void PutU32(std::string& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void PatchU32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
uint32_t GetU32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// A link as other writers make it: an item list, a LinkInfo with the short (0x1C) or long
// (0x24) header, the target split into base and suffix, narrow StringData, one ExtraData block.
struct Foreign {
    uint32_t infoHeader = 0x1C;
    uint32_t infoFlags = 0x01;  // VolumeIDAndLocalBasePath
    std::string base;           // narrow LocalBasePath bytes
    std::string suffix;         // narrow CommonPathSuffix bytes
    std::u16string wideBase;    // LocalBasePathUnicode (long header only)
};

Foreign Narrow(std::string base, std::string suffix = {}) {
    return Foreign{0x1C, 0x01, std::move(base), std::move(suffix), {}};
}

std::string BuildForeign(const Foreign& f) {
    std::string b;
    PutU32(b, 0x4C);
    b.append("\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16);
    PutU32(b, Fs::kLinkHasTargetIdList | Fs::kLinkHasLinkInfo | Fs::kLinkHasName |
                  Fs::kLinkHasRelativePath);
    b.append(0x4C - b.size(), '\0');
    PatchU32(b, 0x3C, Fs::kSwShowNormal);
    PutU16(b, 8);  // IDList: one 6-byte item (size field included), the terminal id
    PutU16(b, 6);
    b.append("\x1F\x50\xAA\xBB", 4);
    PutU16(b, 0);

    std::string info(f.infoHeader, '\0');
    const size_t volumeAt = info.size();
    PutU32(info, 0x14);  // VolumeID with the label "VOL"
    PutU32(info, Fs::kDriveFixed);
    PutU32(info, 0x1234);
    PutU32(info, 0x10);
    info.append("VOL", 4);
    const size_t baseAt = info.size();
    info += f.base + '\0';
    const size_t suffixAt = info.size();
    info += f.suffix + '\0';
    const size_t wideAt = f.wideBase.empty() ? 0 : info.size();
    for (char16_t u : f.wideBase)
        PutU16(info, u);
    if (wideAt)
        PutU16(info, 0);
    PatchU32(info, 0x00, static_cast<uint32_t>(info.size()));
    PatchU32(info, 0x04, f.infoHeader);
    PatchU32(info, 0x08, f.infoFlags);
    PatchU32(info, 0x0C, static_cast<uint32_t>(volumeAt));
    PatchU32(info, 0x10, static_cast<uint32_t>(baseAt));
    PatchU32(info, 0x18, static_cast<uint32_t>(suffixAt));
    if (f.infoHeader >= 0x24)
        PatchU32(info, 0x1C, static_cast<uint32_t>(wideAt));
    b += info;

    for (std::string s : {"A note", ".\\x"}) {  // StringData, narrow
        PutU16(b, static_cast<uint16_t>(s.size()));
        b += s;
    }
    PutU32(b, 16);  // one ExtraData block, then the terminal block
    PutU32(b, 0xA0000006);
    b.append(8, 'z');
    PutU32(b, 0);
    return b;
}

// A path of exactly `units` UTF-16 units below folder, ending in an emoji (4 UTF-8 bytes,
// 2 units), so that counting bytes or code points gives a different length.
std::string PathOfUnits(const std::string& folder, size_t units) {
    const std::string emoji = "\xF0\x9F\x8E\x89";  // U+1F389
    const size_t fixed = TrovUtil::Utf16Length(folder + "/") + 2;
    return folder + "/" + std::string(units - fixed, 'n') + emoji;
}

// Runs lnkinfo on a file: its exit status and standard output. -1 when it is not installed.
int RunLnkinfo(const std::string& file, std::string& output) {
    if (access("/usr/bin/lnkinfo", X_OK) != 0)
        return -1;
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0)
        return -2;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], 1);
        execl("/usr/bin/lnkinfo", "lnkinfo", file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipefd[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0)
        output.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

// Restores the working folder at the end of a scope.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& to) : m_old(getcwd(nullptr, 0)) {
        EXPECT_EQ(chdir(to.c_str()), 0);
    }
    ~ScopedCwd() {
        if (chdir(m_old) != 0)
            ADD_FAILURE() << "cannot restore the working folder";
        free(m_old);
    }

private:
    char* m_old;
};

}  // namespace

TEST(FsLinkTest, RoundTripOfFilesFoldersAndNames) {
    TempDir t;
    MakeDirs(t / "folder");
    MakeDirs(t / "Grüße 日本");
    WriteFile(t / "Grüße 日本/Ünïcode ✓ 🎉.txt", "12345");
    WriteFile(t / "back\\slash:colon.txt", "x");
    WriteFile(t / "plain.txt", "abc");
    for (const std::string rel :
         {"plain.txt", "folder", "Grüße 日本/Ünïcode ✓ 🎉.txt", "back\\slash:colon.txt"}) {
        const std::string target = t / rel;
        const std::string link = t / (std::to_string(rel.size()) + ".lnk");
        uint32_t error = 99;
        ASSERT_EQ(CMisc::CreateLink(target, link, &error), 1) << rel;
        EXPECT_EQ(error, 0u);
        std::string got;
        EXPECT_EQ(CMisc::GetLinkInfo(link, got), 1) << rel;
        EXPECT_EQ(got, target);

        // The header describes the target; a file's working folder is its own folder.
        TrovUtil::WIN32_FIND_DATAW entry;
        ASSERT_EQ(Fs::FindDataOf(target, entry), 0u);
        const Fs::ShellLinkData d = ParseFile(link);
        EXPECT_EQ(d.attributes, entry.dwFileAttributes) << rel;
        EXPECT_EQ(d.fileSize, entry.nFileSizeLow);
        EXPECT_EQ(CMisc::FileTimeToUINT64(d.writeTime),
                  CMisc::FileTimeToUINT64(entry.ftLastWriteTime));
        EXPECT_EQ(d.linkFlags & (Fs::kLinkHasLinkInfo | Fs::kLinkIsUnicode),
                  Fs::kLinkHasLinkInfo | Fs::kLinkIsUnicode);
        const bool folder = entry.dwFileAttributes & TrovUtil::FILE_ATTRIBUTE_DIRECTORY;
        EXPECT_EQ(d.workingDir, folder ? std::string() : target.substr(0, target.rfind('/')))
            << rel;
    }
    EXPECT_EQ(CMisc::CreateLink(t / "folder", t / "nullerr.lnk", nullptr), 1);
}

TEST(FsLinkTest, TargetsAreStoredAbsoluteAndCleaned) {
    TempDir t;
    MakeDirs(t / "a/b");
    WriteFile(t / "a/f.txt", "x");
    {
        ScopedCwd cwd(t.path());
        ASSERT_EQ(CMisc::CreateLink("a/b/.././/f.txt", "rel.lnk", nullptr), 1);
    }
    std::string got;
    ASSERT_EQ(CMisc::GetLinkInfo(t / "rel.lnk", got), 1);
    EXPECT_EQ(got, t / "a/f.txt");

    // A stored path with dots (another writer) comes back cleaned, so prefix tests hold.
    ASSERT_EQ(CMisc::CreateLink(t / "a/f.txt", t / "dots.lnk", nullptr), 1);
    Fs::ShellLinkData d = ParseFile(t / "dots.lnk");
    d.target = t / "a/b/../../a//./f.txt";
    std::string bytes;
    ASSERT_TRUE(Fs::BuildShellLink(d, bytes));
    WriteFile(t / "dots.lnk", bytes);
    ASSERT_EQ(CMisc::GetLinkInfo(t / "dots.lnk", got), 1);
    EXPECT_EQ(got, t / "a/f.txt");
}

TEST(FsLinkTest, MissingTargetFailsTheResolve) {
    TempDir t;
    WriteFile(t / "gone.txt", "x");
    ASSERT_EQ(CMisc::CreateLink(t / "gone.txt", t / "gone.lnk", nullptr), 1);
    ASSERT_EQ(unlink((t / "gone.txt").c_str()), 0);
    std::string got = "unchanged";
    EXPECT_EQ(CMisc::GetLinkInfo(t / "gone.lnk", got), 0);
    EXPECT_EQ(got, "unchanged");
    WriteFile(t / "gone.txt", "back");  // no search, but a target that is back resolves
    EXPECT_EQ(CMisc::GetLinkInfo(t / "gone.lnk", got), 1);
}

TEST(FsLinkTest, CreateLinkErrors) {
    TempDir t;
    WriteFile(t / "target.txt", "x");
    MakeDirs(t / "a-folder.lnk");
    WriteFile(t / "readonly.lnk", "old");
    ASSERT_EQ(chmod((t / "readonly.lnk").c_str(), 0444), 0);
    struct Case {
        const char* what;
        std::string target;
        std::string link;
        uint32_t code;
    };
    const std::vector<Case> cases = {
        {"link folder missing", t / "target.txt", t / "no/such/x.lnk", 3},
        {"target missing", t / "missing.txt", t / "x.lnk", 2},
        {"target folder missing", t / "no/such.txt", t / "x.lnk", 3},
        {"empty target", "", t / "x.lnk", 123},
        {"empty link path", t / "target.txt", "", 123},
        {"network-form target", "\\\\host\\share", t / "x.lnk", 123},
        {"link path is a folder", t / "target.txt", t / "a-folder.lnk", 5},
        // Overwriting a read-only file is refused for every user, root included.
        {"read-only link file", t / "target.txt", t / "readonly.lnk", 5},
    };
    const int before = EntryCount(t.path());
    for (const Case& c : cases) {
        uint32_t error = 0;
        EXPECT_EQ(CMisc::CreateLink(c.target, c.link, &error), 0) << c.what;
        EXPECT_EQ(error, c.code) << c.what;
        EXPECT_EQ(Fs::LastError(), c.code) << c.what;
    }
    EXPECT_EQ(EntryCount(t.path()), before);  // nothing created
    EXPECT_EQ(ReadFile(t / "readonly.lnk"), "old");
    EXPECT_EQ(CMisc::CreateLink(t / "missing.txt", t / "x.lnk", nullptr), 0);
}

TEST(FsLinkTest, FailedWriteKeepsTheOldLink) {
    TempDir t;
    WriteFile(t / "old.txt", "");
    WriteFile(t / "new.txt", "");
    ASSERT_EQ(CMisc::CreateLink(t / "old.txt", t / "s.lnk", nullptr), 1);
    const std::string before = ReadFile(t / "s.lnk");
    for (size_t after : {size_t(0), size_t(1), size_t(100)}) {
        Fs::ScopedAtomicWriteHook hook(Fs::FailAfterBytes(after));
        uint32_t error = 0;
        EXPECT_EQ(CMisc::CreateLink(t / "new.txt", t / "s.lnk", &error), 0);
        EXPECT_EQ(error, 112u);  // disk full
        EXPECT_EQ(ReadFile(t / "s.lnk"), before);
        EXPECT_EQ(EntryCount(t.path()), 3);  // no temporary file left behind
    }
    ASSERT_EQ(CMisc::CreateLink(t / "new.txt", t / "s.lnk", nullptr), 1);  // replaces
    std::string got;
    ASSERT_EQ(CMisc::GetLinkInfo(t / "s.lnk", got), 1);
    EXPECT_EQ(got, t / "new.txt");
}

TEST(FsLinkTest, TargetsAreLimitedTo259Units) {
    TempDir t;
    const std::string fits = PathOfUnits(t.path(), 259);
    const std::string tooLong = PathOfUnits(t.path(), 260);
    WriteFile(fits, "");
    WriteFile(tooLong, "");
    ASSERT_GT(fits.size(), 259u);  // more bytes than units: the limit counts units

    ASSERT_EQ(CMisc::CreateLink(fits, t / "fits.lnk", nullptr), 1);
    std::string got;
    EXPECT_EQ(CMisc::GetLinkInfo(t / "fits.lnk", got), 1);
    EXPECT_EQ(got, fits);
    uint32_t error = 0;
    EXPECT_EQ(CMisc::CreateLink(tooLong, t / "long.lnk", &error), 0);
    EXPECT_EQ(error, 206u);
    EXPECT_FALSE(Exists(t / "long.lnk"));

    // Written by someone else: an existing target that is too long is refused on reading.
    Fs::ShellLinkData d = ParseFile(t / "fits.lnk");
    d.target = tooLong;
    std::string bytes;
    ASSERT_TRUE(Fs::BuildShellLink(d, bytes));
    WriteFile(t / "long.lnk", bytes);
    EXPECT_EQ(CMisc::GetLinkInfo(t / "long.lnk", got), 0);
}

TEST(FsLinkTest, ReadsLinksOfOtherWriters) {
    TempDir t;
    MakeDirs(t / "dir");
    WriteFile(t / "dir/Café.txt", "");
    const std::string cafe = t / "dir/Café.txt";
    const std::string latin1 = t / "dir/Caf\xE9.txt";  // the same name in another code page
    struct Case {
        const char* what;
        Foreign link;
        std::string expect;  // empty: refused
    };
    const std::vector<Case> cases = {
        {"narrow, short header", Narrow(cafe), cafe},
        {"base and suffix", Narrow(t / "dir", "Café.txt"), cafe},
        {"UTF-16 preferred over the narrow form",
         Foreign{0x24, 0x01, latin1, {}, TrovUtil::ToUtf16(cafe)}, cafe},
        {"narrow form not UTF-8", Narrow(latin1), ""},
        {"network-only link", Foreign{0x1C, 0x02, cafe, {}, {}}, ""},
        {"drive-letter path", Narrow("C:\\dir\\Café.txt"), ""},
        {"relative path", Narrow("dir/Café.txt"), ""},
        {"reserved LinkInfo header size", Foreign{0x20, 0x01, cafe, {}, {}}, ""},
    };
    for (const Case& c : cases) {
        WriteFile(t / "other.lnk", BuildForeign(c.link));
        std::string got;
        EXPECT_EQ(CMisc::GetLinkInfo(t / "other.lnk", got), c.expect.empty() ? 0 : 1) << c.what;
        EXPECT_EQ(got, c.expect) << c.what;
    }
    Fs::ShellLinkData d;
    ASSERT_TRUE(ParseExact(BuildForeign(Narrow(cafe)), d));
    EXPECT_EQ(d.volumeLabel, "VOL");
    EXPECT_EQ(d.driveSerial, 0x1234u);
}

TEST(FsLinkTest, IndependentReaderSeesTheLocalPath) {
    TempDir t;
    MakeDirs(t / "Grüße");
    WriteFile(t / "Grüße/日本語 ✓.txt", "hello");
    // Characters outside the BMP are left out here: this lnkinfo release decodes UTF-16
    // surrogate pairs wrongly (our own round trip above covers them).
    struct Case {
        std::string target;
        std::string expectLine;
    };
    const std::vector<Case> cases = {
        {t / "Grüße/日本語 ✓.txt", "Working directory\t\t: " + t / "Grüße"},
        {t / "Grüße", "Is directory"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(CMisc::CreateLink(c.target, t / "check.lnk", nullptr), 1);
        std::string out;
        const int rc = RunLnkinfo(t / "check.lnk", out);
        if (rc == -1)
            TROV_SKIP_OR_FAIL_IN_CI("lnkinfo not installed (scripts/setup-deps.sh installs it)");
        EXPECT_EQ(rc, 0) << out;
        EXPECT_NE(out.find("Local path\t\t\t: " + c.target + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find(c.expectLine), std::string::npos) << out;
    }
}

TEST(FsLinkTest, EveryTruncationIsRefused) {
    TempDir t;
    WriteFile(t / "target.txt", "x");
    ASSERT_EQ(CMisc::CreateLink(t / "target.txt", t / "full.lnk", nullptr), 1);
    const std::string full = ReadFile(t / "full.lnk");
    for (const std::string& valid : {full, BuildForeign(Narrow(t / "target.txt"))}) {
        Fs::ShellLinkData d;
        ASSERT_TRUE(ParseExact(valid, d));
        for (size_t n = 0; n < valid.size(); ++n) {
            EXPECT_FALSE(ParseExact(std::string_view(valid).substr(0, n), d)) << n;
        }
    }
    for (size_t n = 0; n < full.size(); ++n) {  // through the file, too
        WriteFile(t / "cut.lnk", full.substr(0, n));
        std::string got;
        EXPECT_EQ(CMisc::GetLinkInfo(t / "cut.lnk", got), 0) << n;
    }
}

TEST(FsLinkTest, DamagedFieldsAreRefused) {
    TempDir t;
    WriteFile(t / "target.txt", "x");
    ASSERT_EQ(CMisc::CreateLink(t / "target.txt", t / "good.lnk", nullptr), 1);
    const std::string good = ReadFile(t / "good.lnk");
    // Our layout: the header, LinkInfo at 0x4C (its offsets at 0x4C + 0x0C...0x20), the
    // working folder (count, UTF-16 units), the terminal block.
    constexpr size_t kInfo = 0x4C;
    const size_t linkInfoEnd = kInfo + GetU32(good, kInfo);
    const uint32_t flags = GetU32(good, 0x14);
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
    };
    const std::vector<Case> cases = {
        {"header size", 0x00, 0x4D},
        {"class id", 0x04, 0x00021402},
        {"no LinkInfo flag", 0x14, Fs::kLinkIsUnicode},
        {"LinkInfo to be ignored", 0x14, Fs::kLinkHasLinkInfo | Fs::kLinkForceNoLinkInfo},
        {"LinkInfo size past the end", kInfo, 0x7FFFFFFF},
        {"LinkInfo size below its header", kInfo, 0x10},
        {"LinkInfo header past its size", kInfo + 0x04, 0x1000},
        {"VolumeID offset past the end", kInfo + 0x0C, 0xFFFFFFF0},
        {"VolumeID offset inside the header", kInfo + 0x0C, 0x04},
        {"local base path offset past the end", kInfo + 0x10, 0x10000},
        {"UTF-16 base path offset past the end", kInfo + 0x1C, 0xFFFFFFFF},
        {"UTF-16 suffix offset past the end", kInfo + 0x20, 0x10000},
        {"string count past the end", linkInfoEnd, 0xFFFF},
        {"string flag without its string", 0x14, flags | Fs::kLinkHasArguments},
        {"extra data block size 5", good.size() - 4, 5},
    };
    for (const Case& c : cases) {
        std::string bad = good;
        PatchU32(bad, c.at, c.value);
        Fs::ShellLinkData d;
        EXPECT_FALSE(ParseExact(bad, d)) << c.what;
        WriteFile(t / "bad.lnk", bad);
        std::string got;
        EXPECT_EQ(CMisc::GetLinkInfo(t / "bad.lnk", got), 0) << c.what;
    }
    // Unterminated UTF-16 base path (its terminator and the suffix overwritten), and an
    // item list longer than the file.
    std::string bad = good;
    bad.replace(linkInfoEnd - 4, 4, "AAAA");
    Fs::ShellLinkData d;
    EXPECT_FALSE(ParseExact(bad, d));
    bad = good;
    PatchU32(bad, 0x14, flags | Fs::kLinkHasTargetIdList);
    bad.insert(kInfo, "\xFF\xFF", 2);
    EXPECT_FALSE(ParseExact(bad, d));
    bad.replace(kInfo, 2, std::string(2, '\0'));  // the same, with an empty list: fine
    EXPECT_TRUE(ParseExact(bad, d));

    // Any single damaged byte: never a read out of bounds; what parses is valid text.
    for (size_t i = 0; i < good.size(); ++i) {
        for (unsigned char v : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
            std::string mutated = good;
            mutated[i] = static_cast<char>(v);
            if (ParseExact(mutated, d)) {
                EXPECT_FALSE(d.target.empty()) << i;
                EXPECT_TRUE(TrovUtil::IsValidUtf8(d.target)) << i;
            }
        }
    }
}

TEST(FsLinkTest, LinkFilesThatCannotBeRead) {
    TempDir t;
    MakeDirs(t / "folder.lnk");
    ASSERT_EQ(mkfifo((t / "fifo.lnk").c_str(), 0600), 0);  // must not block the open
    WriteFile(t / "empty.lnk", "");
    WriteFile(t / "text.lnk", "[InternetShortcut]\r\nURL=file:///etc/passwd\r\n");
    for (const std::string name :
         {"missing.lnk", "folder.lnk", "fifo.lnk", "empty.lnk", "text.lnk"}) {
        std::string got;
        EXPECT_EQ(CMisc::GetLinkInfo(t / name, got), 0) << name;
        EXPECT_TRUE(got.empty()) << name;
    }
    std::string got;
    EXPECT_EQ(CMisc::GetLinkInfo("", got), 0);
}
