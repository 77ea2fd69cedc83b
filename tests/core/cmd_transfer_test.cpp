// Block transfers, file locks and folder lists against the real server on loopback, with a
// temporary shared drive: a remote peer (127.0.0.2) inside an open box, closed boxes and the
// drive root out of its reach, and this PC's own program (127.0.0.1).
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/command/GetFileCommand.h"
#include "core/command/GetFileListForCopyCommand.h"
#include "core/command/LockFileCommand.h"
#include "core/command/PutFileCommand.h"
#include "core/handlers/TransferFile.h"
#include "core/server/FileLockTable.h"
#include "support/MemberFixture.h"
#include "support/ProtocolKit.h"
#include "util/fs/Sharing.h"
#include "util/misc/Misc.h"
#include "util/text/Utf.h"

using namespace TrovTest;
using namespace TrovCore;

namespace {

// Test bytes that depend on both position and seed, so a block placed at the wrong offset or taken
// from another seed shows up. With seed 1 the first bytes are 7, 138 and 13 (269 & 0xFF); the i /
// 251 term shifts the sequence so it does not simply repeat every 256 bytes.
std::string Pattern(size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xFF);
    return s;
}

// Polls every millisecond until the command ends or ms runs out. A timeout is not reported here,
// so callers check GetLastError afterwards.
void WaitEnded(CCommand& c, int ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!c.IsEnded() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Holds a file open exclusively, as another program of this system would.
struct ExclusiveHolder {
    // Owns the descriptor, so the file stays held until the holder goes out of scope, usually at
    // the end of the test.
    TrovUtil::UniqueFd fd;
    explicit ExclusiveHolder(const std::string& path) {
        // 0 means the not-shared open succeeded.
        EXPECT_EQ(TrovUtil::Fs::OpenNotShared(path, O_RDONLY, 0, fd), 0u);
    }
};

class TransferTest : public MemberFixture {
protected:
    // Besides the open box, the drive holds a closed box with a file and a top-level file.
    // outside.txt lies in m_dir beyond the drive; none of the three may be reached by a remote
    // peer.
    void SetUp() override {
        MemberFixture::SetUp();
        MakeDirs(Drive("box"));
        MakeDirs(Drive("closed"));
        SetOpenBoxes({"box"});
        WriteFile(Drive("closed/secret.txt"), "secret");
        WriteFile(Drive("top.txt"), "top");
        WriteFile(m_dir / "outside.txt", "outside");
    }

    // A GetFile of a block from the remote server, bytes kept in the command.
    uint32_t Get(const std::string& path, uint64_t offset, uint32_t len, std::string& bytes,
                 bool local = false) {
        // An empty local target keeps the block in the command's buffer. GetDoneSize says how many
        // of its bytes are valid, and only those are copied out.
        CGetFileCommand cmd;
        cmd.Begin(local ? kLocalIP : kRemoteIP, local ? LocalPort() : RemotePort(), path, "",
                  NO_FILE_HANDLE, NO_FILE_HANDLE, offset, len, 1, 0);
        bytes.assign(reinterpret_cast<const char*>(cmd.GetFileData()), cmd.GetDoneSize());
        return cmd.GetLastError();
    }
    uint32_t PutFromMemory(const std::string& path, uint64_t offset, std::string data,
                           int64_t handle = NO_FILE_HANDLE) {
        // Init only prepares the command around buf; Redo runs the transfer, and the error is read
        // once it returns.
        CPutFileCommand cmd;
        std::vector<uint8_t> buf(data.begin(), data.end());
        buf.push_back(0);  // never a null buffer, also for a zero-length block
        cmd.Init(kRemoteIP, RemotePort(), buf.data(), path, handle, offset,
                 static_cast<uint32_t>(data.size()), 1, 0);
        cmd.Redo();
        return cmd.GetLastError();
    }
};

// --- GetFile ---------------------------------------------------------------------------

TEST_F(TransferTest, GetFileReturnsExactlyTheRequestedBlock) {
    // 300000 bytes, so the whole-file case spans several 65528-byte parts.
    const std::string content = Pattern(300000);
    WriteFile(Drive("box/f.bin"), content);
    struct Case {
        uint64_t offset;
        uint32_t len;
    } cases[] = {
        {0, 300000},       // whole file, several parts
        {1000, 65528},     // exactly one part
        {1000, 65529},     // one byte into a second part
        {299999, 1},       // last byte
        {0, 0},            // empty block
        {123457, 100000},  // odd offset
    };
    for (const Case& c : cases) {
        std::string got;
        ASSERT_EQ(Get("box\\f.bin", c.offset, c.len, got), 0u) << c.offset << "+" << c.len;
        EXPECT_EQ(got, content.substr(c.offset, c.len)) << c.offset << "+" << c.len;
    }
    // Past the end: the whole length comes back, the missing part as zeros.
    std::string got;
    // A forward slash works as a separator too. 299990 + 20 ends 10 bytes past the 300000-byte
    // file, which gives 10 real bytes and then 10 zeros.
    ASSERT_EQ(Get("box/f.bin", 299990, 20, got), 0u);
    EXPECT_EQ(got, content.substr(299990) + std::string(10, '\0'));
}

// Speaks the protocol directly to count the parts and their sizes.
TEST_F(TransferTest, GetFilePartsAreAtMost65528Bytes) {
    WriteFile(Drive("box/f.bin"), Pattern(70000));
    using Parts = std::vector<std::pair<uint8_t, uint32_t>>;
    for (uint32_t len : {65528u, 65529u}) {
        RawClient c;
        ASSERT_TRUE(c.Connect(kRemoteIP, RemotePort()));
        CPacketWriter w;
        // Request body: offset, length, handle, path, in that order.
        w.WriteU64(0);
        w.WriteU32(len);
        w.WriteI64(NO_FILE_HANDLE);
        w.WriteString("box\\f.bin");
        ASSERT_TRUE(c.Send(Frame(CMD_GET_FILE, PACKET_REQUEST, w.Bytes())));
        std::vector<uint8_t> r = ScriptServer::ReadPacket(c.fd());
        // The first reply is a bare 8-byte header of type DATA: the block has been read but no
        // bytes have been sent yet.
        ASSERT_EQ(r.size(), 8u);  // block read, nothing in it yet
        EXPECT_EQ(r[3], PACKET_DATA);
        Parts parts;
        // Each empty DATA packet from the client draws one part, and the loop stops at the first
        // part of another type, END for a complete block.
        while (parts.empty() || parts.back().first == PACKET_DATA) {
            ASSERT_TRUE(c.Send(Frame(CMD_GET_FILE, PACKET_DATA, {})));
            r = ScriptServer::ReadPacket(c.fd());
            ASSERT_GE(r.size(), 8u);
            parts.emplace_back(r[3], static_cast<uint32_t>(r.size() - 8));
        }
        // 65528 bytes fit in one END part; one more byte gives a full DATA part and then a 1-byte
        // END.
        const Parts expect = len == 65528 ? Parts{{PACKET_END, 65528}}
                                          : Parts{{PACKET_DATA, 65528}, {PACKET_END, 1}};
        EXPECT_EQ(parts, expect);
    }
}

TEST_F(TransferTest, GetFileErrorsAndReach) {
    WriteFile(Drive("box/f.txt"), "data");
    MakeDirs(Drive("box/sub"));
    // A link inside the open box that points outside the drive.
    ASSERT_EQ(::symlink((m_dir / "outside.txt").c_str(), Drive("box/out").c_str()), 0);
    // A missing or unusable file inside the open box is ACCESS_DENIED. Anything outside the peer's
    // reach, present or not, is NOT_FOUND, so an existing file there looks like a missing one.
    struct Case {
        const char* path;
        uint32_t len;
        uint32_t expect;
    } cases[] = {
        {"box\\missing.txt", 4, ACCESS_DENIED},             // cannot be opened
        {"box\\sub", 4, ACCESS_DENIED},                     // a folder
        {"", 4, ACCESS_DENIED},                             // empty path
        {"box\\f.txt", MAX_BLOCK_SIZE + 1, ACCESS_DENIED},  // over 4 MiB
        {"closed\\secret.txt", 4, NOT_FOUND},               // closed box: as missing
        {"closed\\none.txt", 4, NOT_FOUND},
        {"top.txt", 4, NOT_FOUND},  // drive root: only listed and queried
        {"box\\..\\closed\\secret.txt", 4, NOT_FOUND},
        {"..\\outside.txt", 4, NOT_FOUND},
        {"box\\out", 4, NOT_FOUND},  // a link leading out
        {"C:\\box\\f.txt", 4, NOT_FOUND},
        {"\\\\host\\box\\f.txt", 4, NOT_FOUND},
    };
    for (const Case& c : cases) {
        std::string got;
        EXPECT_EQ(Get(c.path, 0, c.len, got), c.expect) << c.path;
    }
    // The receive folder is reachable by its published absolute path, other places are not.
    WriteFile(Recv() + "/r.txt", "recv");
    std::string got;
    EXPECT_EQ(Get(Recv() + "/r.txt", 0, 4, got), 0u);
    EXPECT_EQ(got, "recv");
    // The same absolute form is refused for a path outside both the drive and the receive folder.
    EXPECT_EQ(Get(m_dir / "outside.txt", 0, 4, got), (uint32_t)NOT_FOUND);
    // This PC's own program may name any absolute path, and the drive root.
    EXPECT_EQ(Get(m_dir / "outside.txt", 0, 7, got, true), 0u);
    EXPECT_EQ(got, "outside");
    // The local program also reads inside the closed box.
    EXPECT_EQ(Get("closed\\secret.txt", 0, 6, got, true), 0u);
}

TEST_F(TransferTest, GetFileOfAFileInUseIsASharingViolation) {
    WriteFile(Drive("box/f.txt"), "data");
    ExclusiveHolder hold(Drive("box/f.txt"));
    std::string got;
    EXPECT_EQ(Get("box\\f.txt", 0, 4, got), (uint32_t)SHARING_VIOLATION);
}

TEST_F(TransferTest, GetFileWritesTheBlockIntoTheLocalTarget) {
    const std::string content = Pattern(200000, 3);
    WriteFile(Drive("box/src.bin"), content);
    // The target must already exist (a missing one is refused in GetFileLocalTargetFailures), so
    // it is written at the size of the source.
    const std::string target = m_dir / "target.bin";
    WriteFile(target, std::string(content.size(), 'x'));  // created with its final size
    // Two 100000-byte blocks, at 0 and at 100000, fill the 200000-byte target. With 0 in place of
    // 1 in the last-but-one argument, the test waits for the end with WaitEnded.
    for (uint64_t offset : {uint64_t{0}, uint64_t{100000}}) {
        CGetFileCommand cmd;
        cmd.Begin(kRemoteIP, RemotePort(), "box\\src.bin", target, NO_FILE_HANDLE, NO_FILE_HANDLE,
                  offset, 100000, 0, 0);
        WaitEnded(cmd);
        ASSERT_EQ(cmd.GetLastError(), 0u);
        EXPECT_EQ(cmd.GetDoneSize(), 100000u);
        // Redo repeats the block from its start with the same parameters.
        cmd.IncreaseCommunicationRetryCount();
        cmd.Redo();
        WaitEnded(cmd);
        EXPECT_EQ(cmd.GetLastError(), 0u);
        EXPECT_EQ(cmd.GetCommunicationRetryCount(), 1u);
    }
    // The target equals the source only if both blocks, and their repeats, landed at their own
    // offsets.
    EXPECT_EQ(ReadFile(target), content);
}

TEST_F(TransferTest, GetFileLocalTargetFailures) {
    WriteFile(Drive("box/src.bin"), "0123456789");
    const std::string readOnly = m_dir / "ro.bin";
    const std::string inUse = m_dir / "busy.bin";
    WriteFile(readOnly, "..........");
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    WriteFile(inUse, "..........");
    ExclusiveHolder hold(inUse);
    // A missing target and a read-only one give ACCESS_DENIED; a target held open by another
    // program gives SHARING_VIOLATION.
    struct Case {
        std::string target;
        uint32_t expect;
    } cases[] = {
        {m_dir / "missing.bin", ACCESS_DENIED},  // the copy creates targets first
        {readOnly, ACCESS_DENIED},
        {inUse, SHARING_VIOLATION},
    };
    for (const Case& c : cases) {
        CGetFileCommand cmd;
        cmd.Begin(kRemoteIP, RemotePort(), "box/src.bin", c.target, NO_FILE_HANDLE, NO_FILE_HANDLE,
                  0, 10, 1, 0);
        EXPECT_EQ(cmd.GetLastError(), c.expect) << c.target;
    }
    struct stat st {};
    // The failed copy did not create the missing target.
    EXPECT_NE(::stat((m_dir / "missing.bin").c_str(), &st), 0);  // not created
    EXPECT_EQ(ReadFile(readOnly), "..........");
}

// --- PutFile ---------------------------------------------------------------------------

TEST_F(TransferTest, PutFileWritesBlocksAtTheirOffsets) {
    struct Case {
        uint64_t offset;
        uint32_t len;
    } cases[] = {{0, 65528}, {65528, 65529}, {200000, 1}, {5, 0}, {131057, 68943}};
    // expect mirrors the file. With 200001 bytes, offset 200000 is the last byte, and {131057,
    // 68943} also ends there. The first two cases fill exactly one part and one part plus a byte,
    // and {5, 0} writes nothing.
    std::string expect(200001, '.');
    WriteFile(Drive("box/t.bin"), expect);
    unsigned seed = 1;
    for (const Case& c : cases) {
        // ++seed gives each block its own bytes, so a block written at a wrong offset shows in the
        // comparison.
        const std::string block = Pattern(c.len, ++seed);
        ASSERT_EQ(PutFromMemory("box\\t.bin", c.offset, block), 0u) << c.offset;
        expect.replace(c.offset, c.len, block);
    }
    EXPECT_EQ(ReadFile(Drive("box/t.bin")), expect);  // the empty put changed nothing
}

TEST_F(TransferTest, PutFileReadsItsBlockFromTheLocalSource) {
    // 150000 bytes sent as 100000 at 0 and then 50000 at 100000.
    const std::string content = Pattern(150000, 9);
    const std::string source = m_dir / "source.bin";
    WriteFile(source, content);
    // The remote target sits in the receive folder, reached by its absolute path and sized
    // beforehand with zeros.
    WriteFile(Recv() + "/in.bin", std::string(content.size(), '\0'));
    for (uint64_t offset : {uint64_t{0}, uint64_t{100000}}) {
        CPutFileCommand cmd;
        cmd.Begin(kRemoteIP, RemotePort(), source, Recv() + "/in.bin", NO_FILE_HANDLE,
                  NO_FILE_HANDLE, offset, offset == 0 ? 100000 : 50000, 0, 0);
        WaitEnded(cmd);
        EXPECT_EQ(cmd.GetLastError(), 0u);
    }
    EXPECT_EQ(ReadFile(Recv() + "/in.bin"), content);
}

TEST_F(TransferTest, PutFileRemoteErrorsLeaveTargetsAlone) {
    WriteFile(Drive("box/ro.txt"), "keep");
    ASSERT_EQ(::chmod(Drive("box/ro.txt").c_str(), 0444), 0);
    WriteFile(Drive("box/busy.txt"), "busy");
    ExclusiveHolder hold(Drive("box/busy.txt"));
    MakeDirs(Drive("box/sub"));
    // Every case is refused: read-only, missing, a folder, the box itself, an empty path and a
    // busy file inside the box, and targets beyond reach as NOT_FOUND.
    struct Case {
        const char* path;
        uint32_t expect;
    } cases[] = {
        {"box\\ro.txt", ACCESS_DENIED},   // read-only, also for root
        {"box\\new.txt", ACCESS_DENIED},  // targets are created first
        {"box\\sub", ACCESS_DENIED},
        {"box", ACCESS_DENIED},  // the open box itself
        {"", ACCESS_DENIED},
        {"box\\busy.txt", SHARING_VIOLATION},
        {"closed\\secret.txt", NOT_FOUND},
        {"top.txt", NOT_FOUND},
        {"box\\..\\..\\outside.txt", NOT_FOUND},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PutFromMemory(c.path, 0, "XXXX"), c.expect) << c.path;
    // None of the refused puts changed a file or created new.txt.
    EXPECT_EQ(ReadFile(Drive("box/ro.txt")), "keep");
    EXPECT_EQ(ReadFile(Drive("closed/secret.txt")), "secret");
    EXPECT_EQ(ReadFile(Drive("top.txt")), "top");
    EXPECT_EQ(ReadFile(m_dir / "outside.txt"), "outside");
    struct stat st {};
    EXPECT_NE(::stat(Drive("box/new.txt").c_str(), &st), 0);
}

// A block may grow its file only by the volume's free space: a far offset would leave a
// huge sparse file that no free-space check saw. Writes inside the file and appends that fit
// go through; the handle path follows the same rule.
TEST_F(TransferTest, PutFileRefusesBlocksEndingBeyondSizePlusFreeSpace) {
    WriteFile(Drive("box/t.bin"), Pattern(1000));
    uint64_t avail = 0, total = 0, totalFree = 0;
    // 1 means the free-space query succeeded; avail is the space the test may count on.
    ASSERT_EQ(TrovUtil::CMisc::GetDiskFreeSpaceW(Drive(), avail, total, totalFree), 1);
    const uint64_t beyond = 1000 + avail + (1ull << 30);  // a gigabyte more than there is
    struct Case {
        uint64_t offset;
        uint32_t len;
        uint32_t code;
    } cases[] = {
        {1ull << 62, 16, ACCESS_DENIED},
        {beyond, 16, ACCESS_DENIED},
        {beyond - 16, 16, ACCESS_DENIED},      // the end just past: still beyond
        {UINT64_MAX - 8, 16, ACCESS_DENIED},    // offset + length wraps around
        {(1ull << 63) - 8, 16, ACCESS_DENIED},  // past the largest file offset
        {(1ull << 63) - 8, 0, ACCESS_DENIED},
        {10, 16, 0},    // inside the file
        {1000, 16, 0},  // an append that fits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.len));
        EXPECT_EQ(PutFromMemory("box\\t.bin", c.offset, Pattern(c.len, 2)), c.code);
        struct stat st {};
        ASSERT_EQ(::stat(Drive("box/t.bin").c_str(), &st), 0);
        // After every case, refused or not, the file may be no larger than its 1000 bytes plus the
        // one 16-byte append.
        EXPECT_LE(st.st_size, 1016) << "the file grew";
    }
    // The write inside the file, at offset 10, landed.
    EXPECT_EQ(ReadFile(Drive("box/t.bin")).substr(10, 16), Pattern(16, 2));

    CLockFileCommand lockW;
    lockW.Begin(kRemoteIP, RemotePort(), CLockFileCommand::MODE_WRITE, "box\\t.bin", 0);
    // Waits up to about five seconds for the write lock.
    for (int i = 0; i < 5000 && !lockW.IsLocked(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(lockW.IsLocked());
    // A put through the handle, with an empty path, is held to the same limit: the far offset is
    // refused.
    EXPECT_EQ(PutFromMemory("", 1ull << 62, "far", lockW.GetFileHandle()),
              (uint32_t)ACCESS_DENIED);
    // 4 bytes at 1016 grow the file from 1016 to 1020.
    EXPECT_EQ(PutFromMemory("", 1016, "near", lockW.GetFileHandle()), 0u);
    lockW.UnLock();
    WaitEnded(lockW);
    struct stat st {};
    ASSERT_EQ(::stat(Drive("box/t.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1020);
}

// Each local-source case ends the command inside Begin, before anything reaches the server.
TEST_F(TransferTest, PutFileLocalSourceFailuresSendNothing) {
    WriteFile(Drive("box/t.txt"), "target");
    const std::string busy = m_dir / "busy.txt";
    WriteFile(busy, "busy");
    ExclusiveHolder hold(busy);
    struct Case {
        std::string source;
        int64_t handle;
        uint32_t expect;
    } cases[] = {
        {busy, NO_FILE_HANDLE, SHARING_VIOLATION},
        {m_dir / "missing.txt", NO_FILE_HANDLE, ACCESS_DENIED},
        {"", NO_FILE_HANDLE, 0},  // nothing to send
        {"", 987654, 0},          // a handle not in the lock table
    };
    for (const Case& c : cases) {
        CPutFileCommand cmd;
        cmd.Begin(kRemoteIP, RemotePort(), c.source, "box\\t.txt", c.handle, NO_FILE_HANDLE, 0, 4,
                  0, 0);
        EXPECT_TRUE(cmd.IsEnded()) << c.source;  // never started
        EXPECT_EQ(cmd.GetLastError(), c.expect) << c.source;
    }
    CPutFileCommand nothing;
    // A null buffer fails at Init with GENERAL_ERROR.
    nothing.Init(kRemoteIP, RemotePort(), nullptr, "box\\t.txt", NO_FILE_HANDLE, 0, 4, 1, 0);
    EXPECT_EQ(nothing.GetLastError(), (uint32_t)GENERAL_ERROR);
    // The target is unchanged, so no case wrote to it.
    EXPECT_EQ(ReadFile(Drive("box/t.txt")), "target");
}

TEST_F(TransferTest, ZeroLengthPutIsOneEmptyPart) {
    WriteFile(Drive("box/t.txt"), "target");
    RawClient c;
    ASSERT_TRUE(c.Connect(kRemoteIP, RemotePort()));
    CPacketWriter w;
    // Offset 3, length 0.
    w.WriteU64(3);
    w.WriteU32(0);
    w.WriteI64(-1);  // -1 means no handle too
    w.WriteString("box\\t.txt");
    ASSERT_TRUE(c.Send(Frame(CMD_PUT_FILE, PACKET_REQUEST, w.Bytes())));
    std::vector<uint8_t> r = ScriptServer::ReadPacket(c.fd());
    // The first reply is a bare 8-byte DATA header.
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(r[3], PACKET_DATA);
    ASSERT_TRUE(c.Send(Frame(CMD_PUT_FILE, PACKET_DATA, {})));
    r = ScriptServer::ReadPacket(c.fd());
    // After one empty DATA packet from the client comes an END with nothing after the header, and
    // the file is untouched.
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(r[3], PACKET_END);
    EXPECT_EQ(LoadU32(r.data() + 4), 0u);
    EXPECT_EQ(ReadFile(Drive("box/t.txt")), "target");
}

TEST_F(TransferTest, GetThenPutTheSameBufferCopiesBetweenMembers) {
    const std::string content = Pattern(90000, 5);
    WriteFile(Drive("box/a.bin"), content);
    WriteFile(Recv() + "/b.bin", std::string(content.size(), ' '));
    CGetFileCommand get;
    CPutFileCommand put;
    get.Begin(kRemoteIP, RemotePort(), "box\\a.bin", "", NO_FILE_HANDLE, NO_FILE_HANDLE, 0, 90000,
              0, 0);
    // put takes get's buffer before the get has finished and uses it only when Redo runs, so Redo
    // comes after WaitEnded(get) to send the filled bytes.
    put.Init(kRemoteIP, RemotePort(), get.GetFileData(), Recv() + "/b.bin", NO_FILE_HANDLE, 0,
             90000, 0, 0);
    WaitEnded(get);
    ASSERT_EQ(get.GetLastError(), 0u);
    put.Redo();
    WaitEnded(put);
    EXPECT_EQ(put.GetLastError(), 0u);
    EXPECT_EQ(ReadFile(Recv() + "/b.bin"), content);
}

// --- LockFile --------------------------------------------------------------------------

TEST_F(TransferTest, LockedHandleServesBlocksUntilUnlocked) {
    const std::string content = Pattern(80000, 4);
    WriteFile(Drive("box/l.bin"), content);
    // The lock table is process-wide, so counts are compared with the count before this test, not
    // with zero.
    const size_t before = CFileLockTable::Instance().Size();
    CLockFileCommand lockR, lockW;
    lockR.Begin(kRemoteIP, RemotePort(), CLockFileCommand::MODE_READ, "box\\l.bin", 0);
    lockW.Begin(kRemoteIP, RemotePort(), CLockFileCommand::MODE_WRITE, "box\\l.bin", 0);
    // Waits up to about five seconds for both locks.
    for (int i = 0; i < 5000 && !(lockR.IsLocked() && lockW.IsLocked()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(lockR.IsLocked());
    ASSERT_TRUE(lockW.IsLocked());
    EXPECT_EQ(CFileLockTable::Instance().Size(), before + 2);

    CGetFileCommand get;
    // An empty path with the read handle reads through the lock: bytes 70000 to 80000, the last
    // 10000 of the file.
    get.Begin(kRemoteIP, RemotePort(), "", "", lockR.GetFileHandle(), NO_FILE_HANDLE, 70000, 10000,
              1, 0);
    ASSERT_EQ(get.GetLastError(), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(get.GetFileData()), 10000),
              content.substr(70000));
    // The write handle writes at offset 10; the bytes are checked after the unlock.
    EXPECT_EQ(PutFromMemory("", 10, "LOCKED", lockW.GetFileHandle()), 0u);
    // A read handle does not write; a handle number that is not locked is refused.
    EXPECT_EQ(PutFromMemory("", 10, "LOCKED", lockR.GetFileHandle()), (uint32_t)ACCESS_DENIED);
    EXPECT_EQ(PutFromMemory("", 10, "LOCKED", 999999), (uint32_t)GENERAL_ERROR);

    lockR.UnLock();
    lockW.UnLock();
    WaitEnded(lockR);
    WaitEnded(lockW);
    EXPECT_EQ(lockR.GetLastError(), 0u);
    // Unlocking removes both entries again.
    EXPECT_EQ(CFileLockTable::Instance().Size(), before);
    EXPECT_EQ(ReadFile(Drive("box/l.bin")).substr(10, 6), "LOCKED");
    std::string got;
    EXPECT_EQ(Get("", 0, 4, got), (uint32_t)ACCESS_DENIED);  // no handle, no path
}

TEST_F(TransferTest, LockFileErrors) {
    WriteFile(Drive("box/busy.txt"), "busy");
    WriteFile(Drive("box/ro.txt"), "ro");
    ASSERT_EQ(::chmod(Drive("box/ro.txt").c_str(), 0444), 0);
    ExclusiveHolder hold(Drive("box/busy.txt"));
    // Mode 2 on the read-only file is refused, the folder "box" is not a file, the busy file gives
    // SHARING_VIOLATION, and paths beyond reach give NOT_FOUND.
    struct Case {
        const char* path;
        uint8_t mode;
        uint32_t expect;
    } cases[] = {
        {"box\\missing.txt", 1, NOT_FOUND}, {"closed\\secret.txt", 1, NOT_FOUND},
        {"top.txt", 1, NOT_FOUND},          {"box\\busy.txt", 1, SHARING_VIOLATION},
        {"box\\ro.txt", 2, ACCESS_DENIED},  {"box", 1, ACCESS_DENIED},  // not a file
    };
    for (const Case& c : cases) {
        CLockFileCommand lock;
        lock.Begin(kRemoteIP, RemotePort(), c.mode, c.path, 0);
        WaitEnded(lock);
        // A failed lock ends the command without ever reporting itself locked.
        EXPECT_FALSE(lock.IsLocked()) << c.path;
        EXPECT_EQ(lock.GetLastError(), c.expect) << c.path;
    }
}

TEST_F(TransferTest, UnlockByteZeroKeepsTheHandle) {
    WriteFile(Drive("box/l.txt"), "l");
    RawClient c;
    ASSERT_TRUE(c.Connect(kRemoteIP, RemotePort()));
    CPacketWriter w;
    // Request body: a mode byte, then the path.
    w.WriteU8(1);
    w.WriteString("box\\l.txt");
    ASSERT_TRUE(c.Send(Frame(CMD_LOCK_FILE, PACKET_REQUEST, w.Bytes())));
    std::vector<uint8_t> first = ScriptServer::ReadPacket(c.fd());
    // The 16-byte DATA reply carries the handle as a 64-bit value at byte 8.
    ASSERT_EQ(first.size(), 16u);
    EXPECT_EQ(first[3], PACKET_DATA);
    // A DATA byte of 0 gets the same reply again and keeps the lock.
    ASSERT_TRUE(c.Send(Frame(CMD_LOCK_FILE, PACKET_DATA, {0})));
    std::vector<uint8_t> again = ScriptServer::ReadPacket(c.fd());
    EXPECT_EQ(again, first);
    const int64_t handle = static_cast<int64_t>(LoadU64(first.data() + 8));
    {
        CFileLockTable::EntryPtr entry = CFileLockTable::Instance().AcquireLockedHandle(handle);
        EXPECT_TRUE(entry != nullptr);
        CFileLockTable::Instance().ReleaseLockedHandle(entry);
    }
    // A DATA byte of 1 ends the lock: an END header comes back, and the handle can no longer be
    // acquired.
    ASSERT_TRUE(c.Send(Frame(CMD_LOCK_FILE, PACKET_DATA, {1})));
    std::vector<uint8_t> end = ScriptServer::ReadPacket(c.fd());
    ASSERT_EQ(end.size(), 8u);
    EXPECT_EQ(end[3], PACKET_END);
    EXPECT_EQ(CFileLockTable::Instance().AcquireLockedHandle(handle), nullptr);
}

}  // namespace
