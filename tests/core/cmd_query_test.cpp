// The query commands against real servers on loopback: folder and box listings (parsed back
// by an independent XML reader), properties with the counting thread, existence, type, file
// system, capacity, shortcuts and the member text, for remote peers and for this PC itself.
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include "core/command/CheckFileExistCommand.h"
#include "core/command/GetDiskCapacityCommand.h"
#include "core/command/GetFileListCommand.h"
#include "core/command/GetFilePropertyCommand.h"
#include "core/command/GetFileSystemCommand.h"
#include "core/command/GetFileTypeCommand.h"
#include "core/command/GetLinkInfoCommand.h"
#include "core/command/GetMemberInfoCommand.h"
#include "core/protocol/SharedRecords.h"
#include "core/store/BoxManager.h"
#include "core/store/UserManager.h"
#include "shared/GlobalData.h"
#include "tests/core/support/MemberFixture.h"
#include "tests/core/support/ProtocolKit.h"
#include "util/misc/Misc.h"
#include "util/text/Utf.h"

namespace TrovTest {
namespace {

using namespace TrovCore;

const std::string kDecl = "<?xml version=\"1.0\" ?>";

// The XML declaration that opens every answer text. The tests check the start of a text against it
// and build the expected bare list from it.
std::string Unhex(const std::string& h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// Parses an XML text with python's standard reader and returns one line per element:
// "depth tag name-hex attr=value-hex ..." (attributes sorted), "ERROR" when it does not parse.
std::vector<std::string> ParseWithPython(const TempDir& dir, const std::string& xml) {
    // Both files sit in the test's temp dir under fixed names, so each call overwrites the files
    // of the previous one.
    const std::string in = dir / "parse-in.xml";
    const std::string script = dir / "parse.py";
    WriteFile(in, xml);
    WriteFile(script,
              "import sys, xml.etree.ElementTree as ET\n"
              "try:\n"
              "    root = ET.parse(sys.argv[1]).getroot()\n"
              "except Exception:\n"
              "    print('ERROR'); sys.exit(0)\n"
              "def walk(e, depth):\n"
              "    attrs = ' '.join(k + '=' + v.encode('utf-8').hex() for k, v in "
              "sorted(e.attrib.items()))\n"
              "    print(depth, e.tag, attrs)\n"
              "    for c in e: walk(c, depth + 1)\n"
              "walk(root, 0)\n");
    // The paths are single-quoted for the shell. The script reads the XML file named as its first
    // argument and prints one line per element to standard output.
    std::string cmd = "/usr/bin/python3 '" + script + "' '" + in + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::vector<std::string> lines;
    // A failed popen gives the same single "ERROR" line as a parse failure, so ParseElements
    // treats both cases alike.
    if (p == nullptr)
        return {"ERROR"};
    char buf[65536];
    while (::fgets(buf, sizeof(buf), p) != nullptr) {
        std::string line(buf);
        // The trailing newline is removed so the last hex value on the line splits cleanly in
        // ParseElements.
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        lines.push_back(line);
    }
    ::pclose(p);
    return lines;
}

// One parsed element: depth, tag and attributes (decoded).
struct Element {
    int depth = 0;
    std::string tag;
    std::map<std::string, std::string> attrs;
};
// Reads each script line as depth, then tag, then key=hex pairs. Values travel as hex, so values
// holding spaces, tabs or newlines (such as "tab\tline\nend") survive the whitespace split that
// istringstream does.
std::vector<Element> ParseElements(const TempDir& dir, const std::string& xml) {
    std::vector<Element> out;
    for (const std::string& line : ParseWithPython(dir, xml)) {
        if (line == "ERROR") {
            // One unparsable text records a non-fatal failure showing its first 300 characters. It
            // returns no elements, so the caller's comparison fails against an empty list rather
            // than against partial data.
            ADD_FAILURE() << "not well-formed XML: " << xml.substr(0, 300);
            return {};
        }
        std::istringstream s(line);
        Element e;
        s >> e.depth >> e.tag;
        std::string kv;
        while (s >> kv) {
            // XML attribute names cannot contain '=', so the first '=' always separates the key
            // from its hex value.
            size_t eq = kv.find('=');
            e.attrs[kv.substr(0, eq)] = Unhex(kv.substr(eq + 1));
        }
        out.push_back(e);
    }
    return out;
}

// "name" for depth-1 items, "parent/name" for depth-2 items, in text order.
std::vector<std::string> ItemPaths(const std::vector<Element>& elements) {
    // Only "item" elements count, so the file_list root and the member element are skipped. Each
    // depth-1 item becomes the parent of the items after it. For a.txt(1), sub(1), b.txt(2) the
    // result is "a.txt", "sub", "sub/b.txt". Any depth other than 1 is joined to the latest
    // depth-1 name.
    std::vector<std::string> out;
    std::string parent;
    for (const Element& e : elements) {
        if (e.tag != "item")
            continue;
        if (e.depth == 1) {
            parent = e.attrs.at("name");
            out.push_back(parent);
        } else {
            out.push_back(parent + "/" + e.attrs.at("name"));
        }
    }
    return out;
}

// A listing command that counts the parts of the text.
class CountingListCommand : public CGetFileListCommand {
public:
    // Counts calls to DoSubJob2, one for each data packet the listing handles, including the first
    // one that carries the length.
    int dataPackets = 0;

protected:
    bool DoSubJob2(const Packet& in, Packet& out) override {
        ++dataPackets;
        // Delegates after counting, so the listing itself behaves exactly like the base command.
        return CGetFileListCommand::DoSubJob2(in, out);
    }
};

// A property command that records the file count of every intermediate answer.
class RecordingPropertyCommand : public CGetFilePropertyCommand {
public:
    std::vector<uint32_t> counts;

protected:
    bool DoSubJob2(const Packet& in, Packet& out) override {
        bool ok = CGetFilePropertyCommand::DoSubJob2(in, out);
        // Reads the property after the base class has handled the packet, so each entry is the
        // file count as of that intermediate answer.
        counts.push_back(GetFileProperty().fileCount);
        return ok;
    }
};

// Lays out a drive where "open" and "empty" are open boxes, while "closed" and top.txt lie outside
// every open box. Remote peers and this PC therefore see the drive differently.
class QueryTest : public MemberFixture {
protected:
    void SetUp() override {
        MemberFixture::SetUp();
        // open/  a.txt (3 bytes)  sub/ b.txt  sub/deep/ c.txt      closed/  secret.txt  inner/
        MakeDirs(Drive("open/sub/deep"));
        MakeDirs(Drive("closed/inner"));
        MakeDirs(Drive("empty"));
        WriteFile(Drive("open/a.txt"), "abc");
        WriteFile(Drive("open/sub/b.txt"), "12345");
        WriteFile(Drive("open/sub/deep/c.txt"), "x");
        WriteFile(Drive("closed/secret.txt"), "s");
        WriteFile(Drive("top.txt"), "t");
        SetOpenBoxes({"open", "empty"});
    }
    // true picks this PC's own server and loopback IP; false picks the remote peer's.
    uint32_t Port(bool local) const { return local ? LocalPort() : RemotePort(); }
    const char* IP(bool local) const { return local ? kLocalIP : kRemoteIP; }

    // Runs a listing; returns the result code and the text.
    uint32_t List(bool local, uint8_t mode, const std::string& path, std::string& text) {
        CGetFileListCommand cmd;
        // The test reads the text and the result code right after Begin returns. The last two
        // arguments are 1 and 0 in every Begin call in this file.
        cmd.Begin(IP(local), Port(local), mode, path, 1, 0);
        text = cmd.GetData();
        return cmd.GetLastError();
    }
    std::vector<std::string> ListPaths(bool local, uint8_t mode, const std::string& path) {
        std::string text;
        // The result code is checked non-fatally, so a failed listing still yields the (probably
        // empty) list of paths for the caller's comparison.
        EXPECT_EQ(List(local, mode, path, text), 0u) << path;
        return ItemPaths(ParseElements(m_dir, text));
    }
};

using Paths = std::vector<std::string>;

TEST_F(QueryTest, EmptyFolderIsTheBareListInOneLengthAndOneEnd) {
    // Speaks the wire protocol directly. The request payload is the mode byte 1 followed by the
    // path string.
    RawClient raw;
    ASSERT_TRUE(raw.Connect(kRemoteIP, RemotePort()));
    CPacketWriter w;
    w.WriteU8(1);
    w.WriteString("empty");
    ASSERT_TRUE(raw.Send(Frame(CMD_GET_FILE_LIST, PACKET_REQUEST, w.Bytes())));
    bool closed = false;
    std::vector<uint8_t> first = raw.Read(2000, closed, 12);
    const std::string expected = kDecl + "<file_list></file_list>";
    // The first answer is 12 bytes: a DATA packet (type byte at offset 3) whose 4-byte payload
    // length (offset 4) holds the text's UTF-16LE byte count (offset 8). A text of L characters is
    // announced as 2L bytes.
    ASSERT_EQ(first.size(), 12u);
    EXPECT_EQ(first[3], PACKET_DATA);
    EXPECT_EQ(LoadU32(first.data() + 4), 4u);
    EXPECT_EQ(LoadU32(first.data() + 8), expected.size() * 2);
    // An empty DATA packet asks for the next part. The whole bare list then arrives as one END
    // packet: 8 header bytes plus the UTF-16LE text.
    ASSERT_TRUE(raw.Send(Frame(CMD_GET_FILE_LIST, PACKET_DATA, {})));
    std::vector<uint8_t> second = raw.Read(2000, closed, 8 + expected.size() * 2);
    ASSERT_EQ(second.size(), 8 + expected.size() * 2);
    EXPECT_EQ(second[3], PACKET_END);
    EXPECT_EQ(std::string(second.begin() + 8, second.end()), TrovUtil::ToUtf16LE(expected));

    std::string text;
    // The command class must rebuild the same text from those packets and convert it back from
    // UTF-16LE.
    EXPECT_EQ(List(false, 1, "empty", text), 0u);
    EXPECT_EQ(text, expected);
}

TEST_F(QueryTest, FolderListingIsTwoLevelsWithAllAttributes) {
    std::string text;
    ASSERT_EQ(List(false, 1, "open", text), 0u);
    // The listing is a single line with no newlines between elements.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // rfind with position 0 acts as a prefix test: the text must begin with the declaration and
    // the first item.
    EXPECT_EQ(text.rfind(kDecl + "<file_list><item name=\"", 0), 0u) << text;
    std::vector<Element> elements = ParseElements(m_dir, text);
    // deep is listed but c.txt inside it is not, because listings stop two levels below the
    // requested folder.
    EXPECT_EQ(ItemPaths(elements), (Paths{"a.txt", "sub", "sub/b.txt", "sub/deep"}));
    for (const Element& e : elements) {
        if (e.tag != "item")
            continue;
        for (const char* key : {"name", "type", "size", "ctime", "utime", "atime", "hidden"})
            EXPECT_TRUE(e.attrs.count(key)) << key;
        if (e.attrs.at("name") == "a.txt") {
            EXPECT_EQ(e.attrs.at("type"), "2");
            EXPECT_EQ(e.attrs.at("size"), "3");
            EXPECT_EQ(e.attrs.at("hidden"), "0");
            TrovUtil::WIN32_FIND_DATAW info;
            ASSERT_TRUE(TrovUtil::CMisc::GetFileInfo(Drive("open/a.txt"), info));
            TrovUtil::FILETIME local;
            TrovUtil::CMisc::FileTimeToLocalFileTime(info.ftLastWriteTime, local);
            // The server reports the last write time converted to local file time as a 64-bit
            // number, so the expected value goes through the same conversion.
            EXPECT_EQ(e.attrs.at("utime"),
                      std::to_string(TrovUtil::CMisc::FileTimeToUINT64(local)));
        }
        if (e.attrs.at("name") == "sub") {
            EXPECT_EQ(e.attrs.at("type"), "1");
            EXPECT_EQ(e.attrs.at("size"), "0");
        }
    }
}

TEST_F(QueryTest, LongListArrivesInSeveralParts) {
    // 900 files with 60-character names under open/sub, plus their attributes, make the UTF-16LE
    // text longer than 2 × 65528 bytes.
    const std::string pad(60, 'n');
    for (int i = 0; i < 900; ++i)
        WriteFile(Drive("open/sub/" + pad + std::to_string(i)), "");
    CountingListCommand cmd;
    cmd.Begin(kRemoteIP, RemotePort(), 1, "open", 1, 0);
    ASSERT_EQ(cmd.GetLastError(), 0u);
    EXPECT_GT(TrovUtil::ToUtf16LE(cmd.GetData()).size(), 2u * 65528u);
    // The count includes the length packet plus at least two content parts.
    EXPECT_GE(cmd.dataPackets, 3);  // the length, then at least two full parts
    // The four original items plus the 900 new ones, all at depth 2 under sub.
    EXPECT_EQ(ItemPaths(ParseElements(m_dir, cmd.GetData())).size(), 4u + 900u);
}

TEST_F(QueryTest, BoxRuleForFolderListings) {
    const std::string bare = kDecl + "<file_list></file_list>";
    struct Case {
        bool local;
        std::string path;
        uint32_t result;
        bool emptyList;  // when result is 0: the bare list
    };
    // Remote peers asking inside "closed" get success with the bare list. This also holds for
    // missing paths there and for ".." routes into it, while this PC gets the real contents. Paths
    // outside the drive give NOT_FOUND. top.txt gives NOT_A_FOLDER locally but NOT_FOUND remotely,
    // since it is outside every box.
    const Case cases[] = {
        {false, "closed", 0, true},
        {false, "closed\\inner", 0, true},
        {false, "closed\\missing", 0, true},
        {false, "open\\..\\closed", 0, true},
        {true, "closed", 0, false},
        {false, "open", 0, false},
        {false, "missing", NOT_FOUND, false},
        {false, "open\\a.txt", NOT_A_FOLDER, false},
        {true, "top.txt", NOT_A_FOLDER, false},
        {false, "top.txt", NOT_FOUND, false},
        {false, "..\\..", NOT_FOUND, false},
        {false, "/etc", NOT_FOUND, false},
        {false, "C:\\", NOT_FOUND, false},
    };
    for (const Case& c : cases) {
        std::string text;
        EXPECT_EQ(List(c.local, 1, c.path, text), c.result) << c.path << " local=" << c.local;
        if (c.result == 0) {
            EXPECT_EQ(text == bare, c.emptyList) << c.path << " local=" << c.local;
        }
    }
    EXPECT_EQ(ListPaths(true, 1, "closed"), (Paths{"inner", "secret.txt"}));
    // A remote peer reaches the receive folder by its published absolute path too.
    WriteFile(Recv() + "/got.txt", "g");
    // The receive folder is asked for by its absolute path, not by a path relative to the drive.
    EXPECT_EQ(ListPaths(false, 1, Recv()), (Paths{"got.txt"}));
}

TEST_F(QueryTest, DriveRootShowsEntriesBelowOnlyForOpenBoxes) {
    // At the drive root a remote peer sees every top-level entry, but sees children only for open
    // boxes. "closed" appears without its contents.
    const Paths remote = ListPaths(false, 1, "");
    EXPECT_EQ(remote, (Paths{"closed", "empty", "open", "open/a.txt", "open/sub", "top.txt"}));
    // This PC asks with "\\" and sees the children of every folder, closed ones included.
    const Paths local = ListPaths(true, 1, "\\");
    EXPECT_EQ(local, (Paths{"closed", "closed/inner", "closed/secret.txt", "empty", "open",
                            "open/a.txt", "open/sub", "top.txt"}));
}

TEST_F(QueryTest, BoxModesListEachBoxOneLevelClosedOnesEmptyForRemotePeers) {
    CBoxManager& boxes = CBoxManager::Instance();
    // The box store uses a Box.xml in the temp dir and the drive folder as its root. The boxes
    // created below must be deleted at the end because the manager is a shared instance.
    ASSERT_TRUE(boxes.Initialize(m_dir / "Box.xml", Drive() + "/"));
    ASSERT_TRUE(boxes.CreateBox("closed", 0));
    ASSERT_TRUE(boxes.CreateBox("open", 1));
    ASSERT_TRUE(boxes.CreateBox("gone", 1));
    ASSERT_EQ(::rmdir(Drive("gone").c_str()), 0);  // a box without its folder is left out
    struct Case {
        bool local;
        uint8_t mode;
        Paths expected;
    };
    // Mode 2 lists every box. Mode 3 lists only the box created with 1, and mode 4 only the one
    // created with 0. Remote peers get a closed box without its children. Mode 9 gives an empty
    // list.
    const Case cases[] = {
        {false, 2, {"closed", "open", "open/a.txt", "open/sub"}},
        {true,
         2,
         {"closed", "closed/inner", "closed/secret.txt", "open", "open/a.txt", "open/sub"}},
        {false, 3, {"open", "open/a.txt", "open/sub"}},
        {false, 4, {"closed"}},
        {true, 4, {"closed", "closed/inner", "closed/secret.txt"}},
        {false, 9, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ListPaths(c.local, c.mode, ""), c.expected) << int(c.mode) << " " << c.local;
    std::string text;
    // In box mode a path inside a closed box is NOT_FOUND for remote peers, unlike mode 1, which
    // answers it with the bare list.
    EXPECT_EQ(List(false, 2, "closed\\inner", text), NOT_FOUND);
    boxes.DeleteBox("closed");
    boxes.DeleteBox("open");
    boxes.DeleteBox("gone");
}

TEST_F(QueryTest, NamesWithXmlSpecialAndUnicodeCharactersParseBack) {
    // These names need XML escaping or hold non-ASCII bytes. "&amp;.txt" checks that a literal
    // ampersand sequence is escaped again rather than passed through as an entity.
    const Paths names = {"a&b.txt",
                         "<tag>.txt",
                         "quote\"s'.txt",
                         "\xC3\xBC"
                         "ber \xE6\x97\xA5.txt",
                         "tab\tline\nend",
                         "&amp;.txt"};
    MakeDirs(Drive("odd"));
    for (const std::string& n : names)
        WriteFile(Drive("odd/" + n), "");
    WriteFile(Drive("odd/ctl\x01name"), "");  // no XML text can carry U+0001: left out
    SetOpenBoxes({"odd"});
    Paths expected = names;
    // Both lists are sorted because this test checks only the set of names, not the order of the
    // listing.
    std::sort(expected.begin(), expected.end());
    Paths got = ListPaths(false, 1, "odd");
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
}

TEST_F(QueryTest, PropertiesOfFilesAndCountedFolders) {
    // 3000 files of 2 bytes each add 6000 bytes and keep the counting thread busy long enough to
    // send several intermediate answers.
    for (int i = 0; i < 3000; ++i)
        WriteFile(Drive("open/sub/deep/f" + std::to_string(i)), "zz");
    RecordingPropertyCommand folder;
    folder.Begin(kRemoteIP, RemotePort(), "open", 1, 0);
    ASSERT_EQ(folder.GetLastError(), 0u);
    StFileProperty p = folder.GetFileProperty();
    EXPECT_EQ(p.kind, StFileProperty::KIND_FOLDER);
    EXPECT_EQ(p.folderCount, 2u);        // sub, sub/deep
    EXPECT_EQ(p.fileCount, 3u + 3000u);  // a.txt, b.txt, c.txt and the new files
    EXPECT_EQ(p.size, 3u + 5u + 1u + 6000u);
    ASSERT_FALSE(folder.counts.empty());
    // The recorded counts must never go down from one intermediate answer to the next.
    EXPECT_TRUE(std::is_sorted(folder.counts.begin(), folder.counts.end()));

    CGetFilePropertyCommand file;
    file.Begin(kRemoteIP, RemotePort(), "open\\sub\\b.txt", 1, 0);
    ASSERT_EQ(file.GetLastError(), 0u);
    p = file.GetFileProperty();
    EXPECT_EQ(p.kind, StFileProperty::KIND_FILE);
    EXPECT_EQ(p.size, 5u);
    // A file reports no nested files or folders.
    EXPECT_EQ(p.fileCount + p.folderCount, 0u);
    EXPECT_NE(p.lastWriteTime, 0u);

    // A link inside the box is counted as one file and never followed out.
    ASSERT_EQ(::symlink("/usr", Drive("open/link").c_str()), 0);
    // The same command object is run again after the link is added.
    folder.Begin(kRemoteIP, RemotePort(), "open", 1, 0);
    EXPECT_EQ(folder.GetFileProperty().fileCount, 3u + 3000u + 1u);

    struct Case {
        bool local;
        std::string path;
        uint32_t result;
    };
    // Properties of the drive root and of a closed box are NOT_FOUND for a remote peer, as is the
    // link itself. This PC gets both the root and the closed box.
    const Case cases[] = {{false, "", NOT_FOUND},        {false, "closed", NOT_FOUND},
                          {false, "missing", NOT_FOUND}, {false, "open\\link", NOT_FOUND},
                          {true, "closed", 0},           {true, "", 0}};
    for (const Case& c : cases) {
        CGetFilePropertyCommand cmd;
        cmd.Begin(IP(c.local), Port(c.local), c.path, 1, 0);
        EXPECT_EQ(cmd.GetLastError(), c.result) << c.path << " local=" << c.local;
    }
}

TEST_F(QueryTest, ExistenceAndTypeFollowTheBoxRule) {
    struct Case {
        bool local;
        std::string path;
        int exists;
        uint32_t typeResult;
        int type;
    };
    // Existence queries succeed even for absent or hidden paths, carrying the answer in IsExist.
    // Type queries return NOT_FOUND instead. In this table type 1 is a file and 2 a folder, and
    // the remote root counts as an existing folder.
    const Case cases[] = {
        {false, "open\\a.txt", 1, 0, 1},
        {false, "open\\sub", 1, 0, 2},
        {false, "", 1, 0, 2},
        {false, "open\\nothing", 0, NOT_FOUND, 0},
        {false, "closed\\secret.txt", 0, NOT_FOUND, 0},
        {false, "closed", 0, NOT_FOUND, 0},
        {true, "closed\\secret.txt", 1, 0, 1},
        {false, "..\\drive\\top.txt", 0, NOT_FOUND, 0},
        {false, "\\\\host\\share", 0, NOT_FOUND, 0},
    };
    for (const Case& c : cases) {
        CCheckFileExistCommand exist;
        exist.Begin(IP(c.local), Port(c.local), c.path, 1, 0);
        EXPECT_EQ(exist.GetLastError(), 0u) << c.path;
        EXPECT_EQ(exist.IsExist(), c.exists) << c.path << " local=" << c.local;
        CGetFileTypeCommand type;
        type.Begin(IP(c.local), Port(c.local), c.path, 1, 0);
        EXPECT_EQ(type.GetLastError(), c.typeResult) << c.path << " local=" << c.local;
        EXPECT_EQ(type.GetFileType(), c.type) << c.path;
    }
}

TEST_F(QueryTest, FileSystemAndCapacityOfTheDriveAndOfOtherMounts) {
    std::string driveFs;
    ASSERT_TRUE(TrovUtil::CMisc::GetFileSystemName(Drive() + "/", driveFs));
    struct statvfs sv {};
    // The expected total is f_blocks × f_frsize, so 1000 blocks of 4096 bytes give 4096000.
    ASSERT_EQ(::statvfs(Drive().c_str(), &sv), 0);

    CGetFileSystemCommand fs;
    fs.Begin(kRemoteIP, RemotePort(), "open\\sub", 1, 0);
    ASSERT_EQ(fs.GetLastError(), 0u);
    EXPECT_EQ(fs.GetFileSystem(), driveFs);
    CGetDiskCapacityCommand cap;
    cap.Begin(kRemoteIP, RemotePort(), "", 1, 0);
    ASSERT_EQ(cap.GetLastError(), 0u);
    EXPECT_EQ(cap.GetTotalSize(), uint64_t(sv.f_blocks) * sv.f_frsize);
    EXPECT_GT(cap.GetFreeSize(), 0u);
    EXPECT_LE(cap.GetFreeSize(), cap.GetTotalSize());

    // This PC's own program may ask about another mount: /proc is not the drive's volume.
    fs.Begin(kLocalIP, LocalPort(), "/proc", 1, 0);
    ASSERT_EQ(fs.GetLastError(), 0u);
    // The mount's own file system name is reported, and its total size is 0.
    EXPECT_EQ(fs.GetFileSystem(), "proc");
    cap.Begin(kLocalIP, LocalPort(), "/proc", 1, 0);
    ASSERT_EQ(cap.GetLastError(), 0u);
    EXPECT_EQ(cap.GetTotalSize(), 0u);

    // A remote peer gets NOT_FOUND for both queries on a missing path, on a closed box and on
    // another mount.
    for (const char* path : {"missing", "closed", "/proc"}) {
        CGetFileSystemCommand f;
        f.Begin(kRemoteIP, RemotePort(), path, 1, 0);
        EXPECT_EQ(f.GetLastError(), NOT_FOUND) << path;
        CGetDiskCapacityCommand c;
        c.Begin(kRemoteIP, RemotePort(), path, 1, 0);
        EXPECT_EQ(c.GetLastError(), NOT_FOUND) << path;
    }
}

TEST_F(QueryTest, ShortcutTargetsRelativeToTheDrive) {
    WriteFile(m_dir / "outside.txt", "o");
    uint32_t err = 0;
    // Three links: one to a file in an open box, one to a file outside the drive, and one to a
    // file in the closed box.
    ASSERT_TRUE(TrovUtil::CMisc::CreateLink(Drive("open/sub/b.txt"), Drive("open/in.lnk"), &err));
    ASSERT_TRUE(TrovUtil::CMisc::CreateLink(m_dir / "outside.txt", Drive("open/out.lnk"), &err));
    ASSERT_TRUE(
        TrovUtil::CMisc::CreateLink(Drive("closed/secret.txt"), Drive("open/hidden.lnk"), &err));
    struct Case {
        bool local;
        std::string path;
        uint32_t result;
        std::string target;
    };
    // Targets are reported relative to the drive with backslashes. Targets outside the drive or in
    // a closed box are NOT_FOUND for remote peers. gone.lnk is never created, and the target path
    // stays empty on every failure.
    const Case cases[] = {
        {false, "open\\in.lnk", 0, "open\\sub\\b.txt"},
        {false, "open\\out.lnk", NOT_FOUND, ""},
        {false, "open\\hidden.lnk", NOT_FOUND, ""},  // the target is in a closed box
        {true, "open\\hidden.lnk", 0, "closed\\secret.txt"},
        {false, "open\\gone.lnk", NOT_FOUND, ""},
        {false, "open\\a.txt", GENERAL_ERROR, ""},  // not a shortcut
    };
    for (const Case& c : cases) {
        CGetLinkInfoCommand cmd;
        cmd.Begin(IP(c.local), Port(c.local), c.path, 1, 0);
        EXPECT_EQ(cmd.GetLastError(), c.result) << c.path;
        EXPECT_EQ(cmd.GetPath(), c.target) << c.path;
    }
}

int32_t SignalLevel() {
    // A fixed level so that the member text's signal_scale can be checked against "4".
    return 4;
}

TEST_F(QueryTest, MemberTextFromUserStoreAndGlobalData) {
    CUserManager& users = CUserManager::Instance();
    ASSERT_TRUE(users.Initialize(m_dir / "User.xml"));
    // The name mixes XML special characters with non-ASCII bytes, to check that escaping survives
    // the parse.
    ASSERT_TRUE(users.ChangeUserName("Ann & \"Bob\" <\xE5\xB1\xB1>"));
    ASSERT_TRUE(users.ChangeColorIndex(3));
    // Static, so the object outlives the Begin calls that reach it through the global pointer
    // until the pointer is cleared at the end.
    static TrovGlobal::GlobalData global;
    global.strLocalIP.Set(std::string("192.168.7.20"));
    global.strRecvPath.Set(Recv());
    global.pfnGetSignalLevel = &SignalLevel;
    SetGlobalDataPointer(&global);
    struct statvfs sv {};
    ASSERT_EQ(::statvfs(Drive().c_str(), &sv), 0);

    for (uint32_t softwareType : {0u, 1u}) {
        global.nSoftwareType = softwareType;
        CGetMemberInfoCommand cmd;
        cmd.Begin(kRemoteIP, RemotePort(), 1, 0);
        ASSERT_EQ(cmd.GetLastError(), 0u);
        const std::string& text = cmd.GetMemberInfo();
        EXPECT_EQ(text.rfind(kDecl + "<member id=\"", 0), 0u) << text;
        // The member text is a single self-closing element ending in " />".
        EXPECT_EQ(text.substr(text.size() - 3), " />");
        std::vector<Element> e = ParseElements(m_dir, text);
        ASSERT_EQ(e.size(), 1u);
        std::map<std::string, std::string>& a = e[0].attrs;
        EXPECT_EQ(a["id"], users.GetUser().GetID());
        EXPECT_EQ(a["ip"], "192.168.7.20");
        EXPECT_EQ(a["name"], "Ann & \"Bob\" <\xE5\xB1\xB1>");
        EXPECT_EQ(a["online"], "1");
        EXPECT_EQ(a["soft_type"], std::to_string(softwareType));
        EXPECT_EQ(a["signal_scale"], "4");
        EXPECT_EQ(a["tab_color"], "3");
        EXPECT_EQ(a["data_recv_path"], Recv());
        EXPECT_EQ(a["trov_drive_path"], Drive() + "/");
        // Software type 0 reports the drive's real capacity; type 1 reports zero for both sizes.
        if (softwareType == 0) {
            EXPECT_EQ(a["disk_total_size"], std::to_string(uint64_t(sv.f_blocks) * sv.f_frsize));
            EXPECT_NE(a["disk_free_size"], "0");
        } else {
            EXPECT_EQ(a["disk_total_size"], "0");
            EXPECT_EQ(a["disk_free_size"], "0");
        }
    }
    // Over USB with a drive whose free space cannot be read: error 1.
    global.nSoftwareType = 0;
    // Points the drive at a folder that does not exist, so its free space cannot be read.
    CAccessPolicy::Instance().SetDrive(m_dir / "no-such-drive/");
    CGetMemberInfoCommand cmd;
    cmd.Begin(kRemoteIP, RemotePort(), 1, 0);
    EXPECT_EQ(cmd.GetLastError(), GENERAL_ERROR);
    // Clears the pointer so later tests do not reach this test's static data.
    SetGlobalDataPointer(nullptr);
}

TEST_F(QueryTest, MalformedListAnswersEndTheCommandWithoutOverrun) {
    // A server that announces an absurd length, or sends more than it announced.
    for (uint32_t announced : {0xFFFFFFF0u, 10u}) {
        // Each scripted exchange reads the request, announces the given length, reads the next
        // request, and then ends with 64 'a' bytes. With 10 the bytes sent exceed the announced
        // length; with 0xFFFFFFF0 the announced length is far beyond what arrives.
        ScriptServer server([announced](int fd, int) {
            ScriptServer::ReadPacket(fd);
            ScriptServer::Write(fd, Frame(CMD_GET_FILE_LIST, PACKET_DATA, U32Request(announced)));
            ScriptServer::ReadPacket(fd);
            ScriptServer::Write(
                fd, Frame(CMD_GET_FILE_LIST, PACKET_END, std::vector<uint8_t>(64, 'a')));
            ScriptServer::ReadPacket(fd);
        });
        CGetFileListCommand cmd;
        cmd.Begin("127.0.0.1", server.port(), 1, "", 1, 0);
        EXPECT_EQ(cmd.GetLastError(), GENERAL_ERROR) << announced;
        // A failed listing leaves no partial text behind.
        EXPECT_EQ(cmd.GetData(), "");
    }
}

}  // namespace
}  // namespace TrovTest
