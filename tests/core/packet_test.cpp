// Packet frame, data encodings and the shared 48-byte records.
#include <gtest/gtest.h>

#include <cstring>

#include "core/protocol/Codes.h"
#include "core/protocol/FileProperty.h"
#include "core/protocol/Packet.h"
#include "core/protocol/PacketData.h"
#include "shared/ClientListInfo.h"

using namespace TrovCore;

// Eight header bytes plus five payload bytes make 13.
TEST(Packet, SerialiseAndParseRoundTrip) {
    const uint8_t payload[] = {1, 2, 3, 4, 5};
    Packet p;
    p.cmd = CMD_GET_FILE_LIST;
    p.type = PACKET_DATA;
    p.len = sizeof(payload);
    p.data = payload;
    std::vector<uint8_t> bytes = SerialisePacket(p);
    ASSERT_EQ(bytes.size(), 13u);
    // The two magic bytes, the command and type bytes, then the length 5 as a little-endian 32-bit
    // value at offset 4.
    const uint8_t header[] = {0x54, 0x56, 3, 2, 5, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(bytes.data(), header, 8));

    Packet q;
    ASSERT_TRUE(ParsePacket(bytes.data(), bytes.size(), q));
    EXPECT_TRUE(q.HasMagic());
    EXPECT_EQ(q.cmd, CMD_GET_FILE_LIST);
    EXPECT_EQ(q.type, PACKET_DATA);
    EXPECT_EQ(q.len, 5u);
    // The parsed data points into the given buffer just past the header, not into a copy.
    EXPECT_EQ(q.data, bytes.data() + 8);
}

TEST(Packet, EmptyPacketIsExactlyTheHeader) {
    Packet p;
    p.cmd = CMD_GET_MEMBER_INFO;
    p.type = PACKET_REQUEST;
    // len stays zero, so the data pointer is not read and only the header is written.
    p.data = reinterpret_cast<const uint8_t*>("ignored");
    EXPECT_EQ(SerialisePacket(p).size(), PACKET_HEADER_SIZE);
}

TEST(Packet, ParseRejectsShortOversizedAndTruncated) {
    // The buffer is eight bytes longer than one full packet, so a length of MAX_CHUNK + 1 is
    // refused for its size, not because the bytes run out.
    std::vector<uint8_t> buf(PACKET_HEADER_SIZE + MAX_CHUNK + 8, 0);
    buf[0] = TROV_FLAG1;
    buf[1] = TROV_FLAG2;
    Packet p;
    EXPECT_FALSE(ParsePacket(buf.data(), 7, p));  // shorter than a header
    StoreU32(buf.data() + 4, MAX_CHUNK);
    EXPECT_TRUE(ParsePacket(buf.data(), PACKET_HEADER_SIZE + MAX_CHUNK, p));
    StoreU32(buf.data() + 4, MAX_CHUNK + 1);  // one byte over the receive buffer
    EXPECT_FALSE(ParsePacket(buf.data(), buf.size(), p));
    StoreU32(buf.data() + 4, 0xFFFFFFFFu);
    // The largest length is refused as well, even though the buffer size passed is the full
    // buffer.
    EXPECT_FALSE(ParsePacket(buf.data(), buf.size(), p));
    StoreU32(buf.data() + 4, 100);  // announces more than the buffer holds
    // Header plus 99 bytes is one short of the 100 announced.
    EXPECT_FALSE(ParsePacket(buf.data(), PACKET_HEADER_SIZE + 99, p));
    // The header alone still reads, so that a receiver can judge the length itself.
    EXPECT_TRUE(ReadPacketHeader(buf.data(), PACKET_HEADER_SIZE, p));
    EXPECT_EQ(p.len, 100u);
}

TEST(PacketData, RequestAndReplyStringLengths) {
    CPacketWriter w;
    // Three UTF-16 units plus a terminating unit: 2 * 3 + 2 = 8 bytes.
    w.WriteString("abc");  // request form: 2n + 2
    EXPECT_EQ(w.Bytes().size(), 8u);
    // Two characters with no terminator: 4 more bytes, 12 in all.
    w.WriteString("d\xC3\xA9", false);  // reply form: 2n
    EXPECT_EQ(w.Bytes().size(), 12u);
    CPacketReader r(w.Bytes().data(), w.Bytes().size());
    std::string a, b;
    ASSERT_TRUE(r.ReadString(a));
    EXPECT_EQ(a, "abc");
    ASSERT_TRUE(r.ReadRestAsString(b));
    EXPECT_EQ(b, "d\xC3\xA9");
}

TEST(PacketData, ReaderStaysInsideItsData) {
    // A string without terminator is refused unless the caller allows it; integers past the
    // end fail instead of reading beyond the data.
    const uint8_t noTerm[] = {'a', 0, 'b', 0, 'c'};
    // Two whole units and a stray fifth byte, with no zero unit anywhere.
    CPacketReader r(noTerm, sizeof(noTerm));
    std::string s;
    EXPECT_FALSE(r.ReadString(s));
    EXPECT_TRUE(r.ReadString(s, true));
    EXPECT_EQ(s, "ab");
    uint32_t v = 0;
    // Too few bytes remain after the two units for a 32-bit value.
    EXPECT_FALSE(r.ReadU32(v));
    // An unpaired surrogate is not text.
    const uint8_t bad[] = {0x00, 0xD8, 0, 0};
    CPacketReader r2(bad, sizeof(bad));
    EXPECT_FALSE(r2.ReadString(s));
}

TEST(PacketData, SixtyFourBitValueAfterThreeBytesIsUnaligned) {
    CPacketWriter w;
    w.WriteU8(1);
    w.WriteU8(0);
    w.WriteU8(1);
    // The value starts at offset 3, and its low byte comes first, so it is little-endian and not
    // aligned to eight bytes.
    w.WriteU64(0x0102030405060708ull);
    ASSERT_EQ(w.Bytes().size(), 11u);
    EXPECT_EQ(w.Bytes()[3], 0x08);
    EXPECT_EQ(LoadU64(w.Bytes().data() + 3), 0x0102030405060708ull);
    CPacketReader r(w.Bytes().data(), w.Bytes().size());
    uint8_t a, b, c;
    uint64_t size = 0;
    ASSERT_TRUE(r.ReadU8(a) && r.ReadU8(b) && r.ReadU8(c) && r.ReadU64(size));
    EXPECT_EQ(size, 0x0102030405060708ull);
}

TEST(SharedRecords, FilePropertyLayout) {
    StFileProperty p;
    p.kind = StFileProperty::KIND_FOLDER;
    p.size = 0x1122334455667788ull;
    p.creationTime = 1;
    p.lastAccessTime = 2;
    p.lastWriteTime = 3;
    p.folderCount = 4;
    p.fileCount = 5;
    uint8_t b[48];
    p.ToBytes(b);
    // The kind is one byte followed by seven zero bytes, so the 64-bit size starts at offset 8.
    EXPECT_EQ(b[0], 2);
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(b[i], 0);
    EXPECT_EQ(LoadU64(b + 8), 0x1122334455667788ull);
    // The three times follow at 16, 24 and 32 in the order creation, last access, last write, then
    // the two 32-bit counts at 40 and 44.
    EXPECT_EQ(LoadU64(b + 16), 1u);
    EXPECT_EQ(LoadU64(b + 24), 2u);
    EXPECT_EQ(LoadU64(b + 32), 3u);
    EXPECT_EQ(LoadU32(b + 40), 4u);
    EXPECT_EQ(LoadU32(b + 44), 5u);
    StFileProperty q;
    // Twenty bytes cover the size at 8 to 15 but not the last-write time at 32.
    q.FromBytes(b, 20);  // a short record: the rest reads as zero
    EXPECT_EQ(q.size, p.size);
    EXPECT_EQ(q.lastWriteTime, 0u);
}

TEST(SharedRecords, ClientListInfoLayout) {
    TrovGlobal::CLIENTLISTINFO info;
    info.SetClientIP("192.168.100.123456789");  // cut at 15 units, stays terminated
    info.llChangeTime = -2;
    info.llClientTime = 1700000000;
    uint8_t b[48];
    info.ToBytes(b);
    EXPECT_EQ(b[0], '1');
    EXPECT_EQ(b[1], 0);
    EXPECT_EQ(b[30], 0);
    EXPECT_EQ(b[31], 0);
    // -2 is stored in two's complement as a little-endian 64-bit value.
    EXPECT_EQ(LoadU64(b + 32), 0xFFFFFFFFFFFFFFFEull);
    EXPECT_EQ(LoadU64(b + 40), 1700000000u);
    TrovGlobal::CLIENTLISTINFO back;
    back.FromBytes(b, 48);
    EXPECT_EQ(back.GetClientIP(), "192.168.100.123");
    EXPECT_EQ(back.llChangeTime, -2);
}

TEST(Codes, SystemErrorMapping) {
    struct Case {
        uint32_t win;
        uint8_t code;
    } cases[] = {{0, 0},
                 {2, NOT_FOUND},
                 {3, NOT_FOUND},
                 {123, NOT_FOUND},
                 {5, ACCESS_DENIED},
                 {32, SHARING_VIOLATION},
                 {145, FOLDER_NOT_EMPTY},
                 {206, PATH_TOO_LONG},
                 {112, GENERAL_ERROR},
                 {183, GENERAL_ERROR}};
    // Several system codes fold into one code, zero maps to zero, and 112 and 183 come back as
    // GENERAL_ERROR.
    for (const Case& c : cases)
        EXPECT_EQ(MapSystemError(c.win), c.code) << c.win;
}
