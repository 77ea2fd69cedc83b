// The folder list for copying: the real collector and server on loopback with a temporary
// shared drive, and a scripted member that sends malformed lists.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/command/GetFileListForCopyCommand.h"
#include "support/MemberFixture.h"
#include "support/ProtocolKit.h"
#include "util/text/Utf.h"

using namespace TrovTest;
using namespace TrovCore;

namespace {

// Runs the real folder-list collector against the fixture's servers. Only "box" is open; the
// closed box and top.txt lie outside a remote peer's reach.
class ListTest : public MemberFixture {
protected:
    void SetUp() override {
        MemberFixture::SetUp();
        MakeDirs(Drive("box"));
        MakeDirs(Drive("closed"));
        SetOpenBoxes({"box"});
        WriteFile(Drive("top.txt"), "top");
    }
    // Lists path as the remote peer, or as this PC's own program when local is set, and returns
    // the command's error code.
    uint32_t List(const std::string& path, CGetFileListForCopyCommand& cmd, bool local = false) {
        cmd.Begin(local ? kLocalIP : kRemoteIP, local ? LocalPort() : RemotePort(), path, 1, 0);
        return cmd.GetLastError();
    }
    // Flattens the collected list into path strings. GetFileList returns 1 on success, and it is
    // checked here so that each test does not have to.
    static std::vector<std::string> Paths(const CGetFileListForCopyCommand& cmd) {
        std::vector<std::string> out;
        EXPECT_EQ(cmd.GetFileList(out), 1);
        return out;
    }
};

TEST_F(ListTest, TreeComesDepthFirstWithTotals) {
    MakeDirs(Drive("box/R/A/B"));
    MakeDirs(Drive("box/R/E"));
    WriteFile(Drive("box/R/A/x"), "12345");
    WriteFile(Drive("box/R/A/B/y"), "123");
    WriteFile(Drive("box/R/z"), std::string(70000, 'z'));
    const std::string longName(200, 'n');
    WriteFile(Drive("box/R/E/" + longName), "");
    CGetFileListForCopyCommand cmd;
    ASSERT_EQ(List("box\\R", cmd), 0u);
    // Folders end in a backslash and come before their contents. Within a folder the names follow
    // byte order, so B comes before x and A before E before z.
    EXPECT_EQ(Paths(cmd), (std::vector<std::string>{
                              "box\\R\\A\\", "box\\R\\A\\B\\", "box\\R\\A\\B\\y", "box\\R\\A\\x",
                              "box\\R\\E\\", "box\\R\\E\\" + longName, "box\\R\\z"}));
    // 5 + 3 + 70000 + 0 bytes from the four files; folders add nothing.
    EXPECT_EQ(cmd.GetSize(), 70008u);
    // A, B and E; R, the folder asked for, is not counted.
    EXPECT_EQ(cmd.GetFoldCount(), 3u);
    EXPECT_EQ(cmd.GetFileCount(), 4u);
    // The raw entries: depth, kind, byte length, UTF-16 name.
    const uint8_t* d = cmd.GetFileListData();
    ASSERT_GE(cmd.GetFileListDataLen(), 8u);
    // The first entry is A at depth 1 with kind 2 (a folder) and a name length of 2 bytes, because
    // "A" is one UTF-16 unit stored little-endian as 'A', 0.
    EXPECT_EQ(d[0], 1);
    EXPECT_EQ(d[1], 2);
    EXPECT_EQ(LoadU32(d + 2), 2u);
    EXPECT_EQ(d[6], 'A');
    EXPECT_EQ(d[7], 0);
}

TEST_F(ListTest, EmptyFolderAndErrors) {
    MakeDirs(Drive("box/empty"));
    WriteFile(Drive("box/file.txt"), "f");
    CGetFileListForCopyCommand cmd;
    // An empty folder succeeds with no list bytes, no totals and no paths.
    ASSERT_EQ(List("box\\empty", cmd), 0u);
    EXPECT_EQ(cmd.GetFileListDataLen(), 0u);
    EXPECT_EQ(cmd.GetSize(), 0u);
    EXPECT_EQ(cmd.GetFoldCount() + cmd.GetFileCount(), 0u);
    EXPECT_TRUE(Paths(cmd).empty());
    struct Case {
        const char* path;
        uint32_t expect;
    } cases[] = {
        {"box\\file.txt", NOT_A_FOLDER},
        {"box\\missing", NOT_FOUND},
        {"closed", NOT_FOUND},  // closed box: as missing
        {"", NOT_FOUND},        // the drive root: not walked for a remote peer
        {"..", NOT_FOUND},
    };
    // A fresh command for each case, so no state carries over from the previous one.
    for (const Case& c : cases) {
        CGetFileListForCopyCommand e;
        EXPECT_EQ(List(c.path, e), c.expect) << c.path;
    }
    // This PC's own program may list the whole drive, closed boxes included.
    WriteFile(Drive("closed/s.txt"), "s");
    CGetFileListForCopyCommand local;
    ASSERT_EQ(List("", local, true), 0u);
    std::vector<std::string> paths = Paths(local);
    // The local list starts at the drive root, so paths begin with a backslash and include the
    // closed box.
    EXPECT_NE(std::find(paths.begin(), paths.end(), "\\closed\\s.txt"), paths.end());
}

TEST_F(ListTest, LargeTreeArrivesWholeAcrossManyParts) {
    MakeDirs(Drive("box/big/sub"));
    const int files = 3000;
    for (int i = 0; i < files; ++i)
        WriteFile(Drive("box/big/sub/file-with-a-longish-name-" + std::to_string(i)), "ab");
    CGetFileListForCopyCommand cmd;
    // A forward-slash path is accepted like the backslash form.
    ASSERT_EQ(List("box/big", cmd), 0u);
    EXPECT_GT(cmd.GetFileListDataLen(), 2u * MAX_CHUNK);
    EXPECT_EQ(cmd.GetFileCount(), static_cast<uint32_t>(files));
    // Only sub counts as a folder; the path list is the 3000 files plus sub itself.
    EXPECT_EQ(cmd.GetFoldCount(), 1u);
    EXPECT_EQ(cmd.GetSize(), 2u * files);
    EXPECT_EQ(Paths(cmd).size(), static_cast<size_t>(files + 1));
}

// A backslash is a legal name character here, but in a wire path it would read as a separator. The
// folder "a\b" and its contents are dropped, and only c is listed and counted.
TEST_F(ListTest, NamesNoWirePathCanNameAreLeftOut) {
    MakeDirs(Drive("box/d/a\\b"));
    WriteFile(Drive("box/d/a\\b/inner"), "i");
    WriteFile(Drive("box/d/c"), "c");
    CGetFileListForCopyCommand cmd;
    ASSERT_EQ(List("box\\d", cmd), 0u);
    EXPECT_EQ(Paths(cmd), (std::vector<std::string>{"box\\d\\c"}));
    EXPECT_EQ(cmd.GetFileCount(), 1u);
}

// A member that answers a list request with the given list bytes.
std::vector<uint8_t> Entry(uint8_t depth, uint8_t kind, const std::string& name,
                           int lenAdjust = 0) {
    // Builds one raw entry: depth, kind, a 32-bit name length and the UTF-16LE name. lenAdjust
    // skews only the declared length, so for "x" (2 bytes) an adjust of 2 claims 4 bytes and -1
    // claims 1.
    std::string u = TrovUtil::ToUtf16LE(name);
    std::vector<uint8_t> e = {depth, kind, 0, 0, 0, 0};
    StoreU32(e.data() + 2, static_cast<uint32_t>(static_cast<int>(u.size()) + lenAdjust));
    e.insert(e.end(), u.begin(), u.end());
    return e;
}

// A scripted member serves each list. The command must fail on every malformed list and turn the
// well-formed one into paths under the requested folder R.
TEST(ListCheck, MalformedListsFailTheCommand) {
    auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (const auto& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // "depth jump" goes from 1 to 3, "child of a file" puts depth 2 under a kind-1 entry, and
    // "name past the end" claims 4 bytes where only 2 remain. "odd length" declares 1 byte and
    // then adds a zero, so the byte total still fits and only the odd length is wrong.
    struct Case {
        const char* what;
        std::vector<uint8_t> list;
        uint32_t expect;
    } cases[] = {
        {"well formed", cat({Entry(1, 2, "A"), Entry(2, 1, "x"), Entry(1, 1, "z")}), 0},
        {"dot-dot", cat({Entry(1, 2, ".."), Entry(2, 1, "x")}), GENERAL_ERROR},
        {"separator", cat({Entry(1, 1, "a\\b")}), GENERAL_ERROR},
        {"slash", cat({Entry(1, 1, "a/b")}), GENERAL_ERROR},
        {"empty name", cat({Entry(1, 1, "")}), GENERAL_ERROR},
        {"depth jump", cat({Entry(1, 2, "A"), Entry(3, 1, "x")}), GENERAL_ERROR},
        {"child of a file", cat({Entry(1, 1, "f"), Entry(2, 1, "x")}), GENERAL_ERROR},
        {"depth 0", cat({Entry(0, 1, "x")}), GENERAL_ERROR},
        {"name past the end", cat({Entry(1, 1, "x", 2)}), GENERAL_ERROR},
        {"odd length", cat({Entry(1, 1, "x", -1), {0}}), GENERAL_ERROR},
    };
    for (const Case& c : cases) {
        // The script reads the request and sends one data part of 16 zero bytes followed by the
        // list. It then reads the next packet, sends an empty END part and reads once more before
        // returning.
        ScriptServer member([&](int fd, int) {
            ScriptServer::ReadPacket(fd);
            std::vector<uint8_t> part(16, 0);
            part.insert(part.end(), c.list.begin(), c.list.end());
            ScriptServer::Write(fd, Frame(CMD_GET_FILE_LIST_FOR_COPY, PACKET_DATA, part));
            ScriptServer::ReadPacket(fd);
            ScriptServer::Write(fd, Frame(CMD_GET_FILE_LIST_FOR_COPY, PACKET_END, {}));
            ScriptServer::ReadPacket(fd);
        });
        CGetFileListForCopyCommand cmd;
        cmd.Begin("127.0.0.1", member.port(), "R", 1, 0);
        EXPECT_EQ(cmd.GetLastError(), c.expect) << c.what;
        if (c.expect == 0) {
            std::vector<std::string> out;
            EXPECT_EQ(cmd.GetFileList(out), 1);
            // The folder A ends in a backslash, x sits inside it, and z at depth 1 sits directly
            // under R.
            EXPECT_EQ(out, (std::vector<std::string>{"R\\A\\", "R\\A\\x", "R\\z"}));
        }
    }
}

}  // namespace
