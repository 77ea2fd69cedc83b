// The companion daemon's records, byte for byte, against hand-written expected layouts.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/service/ServiceRecord.h"

using namespace TrovApp;

namespace {

// The expected record: group/command words and texts at their offsets (ASCII, one UTF-16LE
// unit per character), every other byte zero.
ServiceRecordBytes Expected(int group, int command, const std::map<size_t, std::string>& texts) {
    // Value-initialised, so every byte left unset below stays zero, as in the encoder's padding.
    ServiceRecordBytes b{};
    b[0] = static_cast<unsigned char>(group);
    if (command != 0) b[4] = static_cast<unsigned char>(command);
    for (const auto& [at, text] : texts)
        for (size_t i = 0; i < text.size(); ++i) b[at + 2 * i] = static_cast<unsigned char>(text[i]);
    return b;
}

struct Case {
    const char* name;
    ServiceRecord record;
    ServiceRecordBytes expected;
};

}  // namespace

TEST(ServiceCodec, EveryKindByteForByteAndBack) {
    using K = ServiceRecordKind;
    const std::string disk = "/dev/sdb1", mp = "/media/quillora/QuilloraMP";
    // From these layouts, the address and disk fields start at 8, the gateway at 40 and the path
    // or account at 528, while RunProgram has no command word and its path starts at 4.
    const Case cases[] = {
        {"NetGateway", {K::NetGateway, "", "192.168.1.1", "", "", ""},
         Expected(1, 1, {{40, "192.168.1.1"}})},
        {"NetAddress", {K::NetAddress, "10.0.0.25", "", "", "", ""},
         Expected(1, 2, {{8, "10.0.0.25"}})},
        {"NetAddressViaGateway", {K::NetAddressViaGateway, "255.255.255.254", "10.0.0.1", "", "", ""},
         Expected(1, 3, {{8, "255.255.255.254"}, {40, "10.0.0.1"}})},
        {"DiskMount", {K::DiskMount, "", "", disk, mp, ""}, Expected(2, 1, {{8, disk}, {528, mp}})},
        {"DiskUnmount", {K::DiskUnmount, "", "", "", mp, ""}, Expected(2, 2, {{528, mp}})},
        {"DiskRelease", {K::DiskRelease, "", "", disk, "", ""}, Expected(2, 3, {{8, disk}})},
        {"GrantEveryone", {K::GrantEveryone, "", "", "", "/opt/q", "everyone"},
         Expected(3, 1, {{8, "/opt/q"}, {528, "everyone"}})},
        {"RunProgram", {K::RunProgram, "", "", "", "/opt/q/Driver/inst", ""},
         Expected(4, 0, {{4, "/opt/q/Driver/inst"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceRecordBytes got{};
        // Prefilled with 0xee, so a byte the encoder skips shows as a mismatch instead of passing
        // as zero.
        got.fill(0xee);
        ASSERT_TRUE(EncodeServiceRecord(c.record, got).ok());
        EXPECT_EQ(got.size(), 1048u);
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], c.expected[i]) << "byte " << i;
        ServiceRecord back;
        // Decoding the encoded bytes must give back every field of the record.
        ASSERT_TRUE(DecodeServiceRecord(got.data(), got.size(), back).ok());
        EXPECT_EQ(back.kind, c.record.kind);
        EXPECT_EQ(back.address, c.record.address);
        EXPECT_EQ(back.gateway, c.record.gateway);
        EXPECT_EQ(back.disk, c.record.disk);
        EXPECT_EQ(back.path, c.record.path);
        EXPECT_EQ(back.account, c.record.account);
    }
}

TEST(ServiceCodec, TextsAreUtf16LittleEndian) {
    ServiceRecordBytes b{};
    // "é" U+00E9 and "€" U+20AC, one unit each; "😀" two units.
    ASSERT_TRUE(EncodeGrantEveryone("/h/\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", b).ok());
    // Each unit is low byte first: é is E9 00, € is AC 20, the emoji is the surrogate pair 3D D8
    // 00 DE, and a zero unit ends the text.
    const unsigned char want[] = {'/', 0, 'h', 0, '/', 0, 0xE9, 0x00, 0xAC, 0x20,
                                  0x3D, 0xD8, 0x00, 0xDE, 0, 0};
    for (size_t i = 0; i < sizeof want; ++i) EXPECT_EQ(b[8 + i], want[i]) << i;
}

TEST(ServiceCodec, OverlongAndBadTextsAreRefused) {
    ServiceRecordBytes b{};
    // The address field runs from byte 8 to byte 39, which is 16 units, so 15 characters plus the
    // terminator is the longest text it takes.
    EXPECT_TRUE(EncodeNetAddress(std::string(15, '1'), b).ok());  // 15 + terminator fit
    const ServiceCodecResult r = EncodeNetAddress(std::string(16, '1'), b);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error.find("too long"), std::string::npos) << r.error;
    // The successful call above had written a record into b, so a failed encode clears the whole
    // buffer instead of leaving the old record.
    for (unsigned char c : b) ASSERT_EQ(c, 0);  // nothing half-written
    // The path field is 260 units long (bytes 528 to 1047), so 259 characters plus the terminator
    // fit and 260 do not.
    EXPECT_TRUE(EncodeDiskMount("/dev/x", std::string(259, 'a'), b).ok());
    EXPECT_FALSE(EncodeDiskMount("/dev/x", std::string(260, 'a'), b).ok());
    EXPECT_FALSE(EncodeRunProgram(std::string(260, 'a'), b).ok());
    // The bytes 0xff 0xfe never occur in UTF-8, so the conversion fails and the encode is refused.
    EXPECT_FALSE(EncodeGrantEveryone("\xff\xfe", b).ok());  // not UTF-8
}

TEST(ServiceCodec, DecodeRefusesUnknownEmptyAndUnterminated) {
    ServiceRecordBytes b{};
    ServiceRecord r;
    EXPECT_FALSE(DecodeServiceRecord(b.data(), b.size(), r).ok());  // all zero: no record
    b[0] = 1;
    // Group 1 with command 9 matches no record kind.
    b[4] = 9;
    EXPECT_FALSE(DecodeServiceRecord(b.data(), b.size(), r).ok());
    ASSERT_TRUE(EncodeNetGateway("1.2.3.4", b).ok());
    // Fills all 16 units of the gateway field (bytes 40 to 71), leaving no zero terminator.
    for (size_t i = 40; i < 72; i += 2) b[i] = 'x';  // no terminator in the field
    EXPECT_FALSE(DecodeServiceRecord(b.data(), b.size(), r).ok());
    ASSERT_TRUE(EncodeNetGateway("1.2.3.4", b).ok());
    // One byte short of the 1048-byte record is refused.
    EXPECT_FALSE(DecodeServiceRecord(b.data(), 1047, r).ok());
    b[40] = 0x00;
    // The first gateway unit becomes 0xDC00, a low surrogate with no high surrogate before it.
    b[41] = 0xDC;  // a lone low surrogate
    EXPECT_FALSE(DecodeServiceRecord(b.data(), b.size(), r).ok());
}
