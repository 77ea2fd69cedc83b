// CCrypt password scrambling.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "util/crypt/Crypt.h"
#include "util/text/Utf.h"

using TrovUtil::CCrypt;

namespace {

TEST(CryptTest, ScramblesAbAsSpecified) {
    CCrypt crypt;
    std::u16string text = u"AB";
    const uint8_t* bytes = crypt.Encrypt(text);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes, reinterpret_cast<const uint8_t*>(text.data()));  // in place
    const std::vector<uint8_t> expected = {0x14, 0x00, 0x24, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + text.size() * 2), expected);
}

TEST(CryptTest, ScrambledFormIsNibbleSwappedUtf16Le) {
    struct Case {
        std::u16string text;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {u"", {}},
        {u"\u65E5", {0x5E, 0x56}},                  // 日 = 0x65E5 -> E5 65 -> 5E 56
        {u"\U0001F600", {0xD3, 0x8D, 0x00, 0xED}},  // D83D DE00 -> 3D D8 00 DE -> D3 8D 00 ED
        {u"\u00FF\u0100", {0xFF, 0x00, 0x00, 0x10}},
    };
    for (const Case& c : cases) {
        CCrypt crypt;
        std::u16string text = c.text;
        const uint8_t* bytes = crypt.Encrypt(text);
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + text.size() * 2), c.bytes);
    }
}

TEST(CryptTest, EmptyScramblesToNoBytes) {
    CCrypt crypt;
    std::u16string text;
    const uint8_t* bytes = crypt.Encrypt(text);
    EXPECT_NE(bytes, nullptr);
    EXPECT_EQ(text.size() * 2, 0u);
    uint8_t zero[2] = {0, 0};
    EXPECT_EQ(crypt.Decrypt(zero, 0), "");
    EXPECT_EQ(crypt.Decrypt(nullptr, 4), "");
}

TEST(CryptTest, RoundTrip) {
    const std::vector<std::string> texts = {
        "p",
        "password",
        "Pass phrase with spaces 123!",
        "\xE3\x83\x91\xE3\x82\xB9\xE3\x83\xAF\xE3\x83\xBC\xE3\x83\x89",  // パスワード
        "\xF0\x9F\x98\x80 emoji",
        std::string(1000, 'x'),
    };
    for (const std::string& utf8 : texts) {
        CCrypt crypt;
        std::u16string text = TrovUtil::ToUtf16(utf8);
        const size_t count = text.size() * 2;
        uint8_t* bytes = crypt.Encrypt(text);
        // The stored form: copy the counted bytes out, as a caller saving them would.
        std::vector<uint8_t> stored(bytes, bytes + count);
        EXPECT_NE(std::string(stored.begin(), stored.end()), TrovUtil::ToUtf16LE(utf8));
        // Decrypt in the string's own storage (its terminator follows the counted bytes).
        EXPECT_EQ(crypt.Decrypt(bytes, count), utf8);
        // And from a separate buffer with a terminator after the counted bytes.
        stored.push_back(0);
        stored.push_back(0);
        EXPECT_EQ(crypt.Decrypt(stored.data(), count), utf8);
        // Without a terminator in the buffer: the text ends at count, nothing is read beyond.
        std::vector<uint8_t> exact(count);
        std::u16string again = TrovUtil::ToUtf16(utf8);
        std::memcpy(exact.data(), crypt.Encrypt(again), count);
        EXPECT_EQ(crypt.Decrypt(exact.data(), exact.size()), utf8);
    }
}

TEST(CryptTest, DecryptStopsAtFirstZeroUnit) {
    CCrypt crypt;
    std::u16string text(u"ab\0cd", 5);
    uint8_t* bytes = crypt.Encrypt(text);
    EXPECT_EQ(crypt.Decrypt(bytes, 10), "ab");
}

TEST(CryptTest, DecryptUnscramblesInPlace) {
    CCrypt crypt;
    uint8_t bytes[] = {0x14, 0x00, 0x24, 0x00, 0x00, 0x00};
    EXPECT_EQ(crypt.Decrypt(bytes, 4), "AB");
    const uint8_t plain[] = {0x41, 0x00, 0x42, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(bytes, plain, sizeof(plain)), 0);
}

TEST(CryptTest, DecryptOddCountAndInvalidUnits) {
    CCrypt crypt;
    uint8_t odd[] = {0x14, 0x00, 0x24};  // "A" and half a unit
    EXPECT_EQ(crypt.Decrypt(odd, 3), "A");
    EXPECT_EQ(odd[2], 0x42);                    // the last byte is unscrambled too
    uint8_t lone[] = {0x00, 0x8D, 0x00, 0x00};  // D800 scrambled: an unpaired surrogate
    EXPECT_EQ(crypt.Decrypt(lone, 2), "");
}

TEST(CryptTest, SwapIsItsOwnInverse) {
    CCrypt crypt;
    for (unsigned v = 0; v < 0x10000; v += 0x0101) {
        std::u16string text(1, static_cast<char16_t>(v == 0 ? 1 : v));
        const std::u16string original = text;
        uint8_t* bytes = crypt.Encrypt(text);
        uint8_t buf[4] = {bytes[0], bytes[1], 0, 0};
        std::string out = crypt.Decrypt(buf, 2);
        if (original[0] >= 0xD800 && original[0] <= 0xDFFF) {
            EXPECT_EQ(out, "");
        } else {
            EXPECT_EQ(TrovUtil::ToUtf16(out), original);
        }
    }
}

}  // namespace
