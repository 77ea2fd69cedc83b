// TrovGlobal::CLIENTLISTINFO: the 48-byte mode-change-time record. It is the request and the
// reply of the mode-change-time command and what GlobalData::pfnGetModeChangeTime fills.
// Layout (little-endian): 0..31 the asking PC's address, UTF-16, zero-terminated, at most 15
// characters; 32 change time; 40 client time (both seconds since 1970-01-01 UTC).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "util/text/Utf.h"

namespace TrovGlobal {

struct CLIENTLISTINFO {
    char16_t szClientIP[16] = {};
    int64_t llChangeTime = 0;
    int64_t llClientTime = 0;

    static constexpr uint32_t kSize = 48;

    // The address as UTF-8 text (up to the terminator, at most 15 units).
    std::string GetClientIP() const {
        std::u16string s;
        for (size_t i = 0; i < 15 && szClientIP[i] != 0; ++i)
            s += szClientIP[i];
        return TrovUtil::ToUtf8(s);
    }
    // Sets the address; text longer than 15 UTF-16 units is cut at 15.
    void SetClientIP(const std::string& utf8) {
        std::u16string s = TrovUtil::ToUtf16(utf8);
        for (size_t i = 0; i < 16; ++i)
            szClientIP[i] = (i < 15 && i < s.size()) ? s[i] : 0;
    }

    // The 48 wire bytes (little-endian).
    void ToBytes(uint8_t out[kSize]) const {
        for (size_t i = 0; i < 16; ++i) {
            out[2 * i] = static_cast<uint8_t>(szClientIP[i] & 0xFF);
            out[2 * i + 1] = static_cast<uint8_t>(szClientIP[i] >> 8);
        }
        PutI64(out + 32, llChangeTime);
        PutI64(out + 40, llClientTime);
    }
    // Reads at most 48 bytes; missing bytes count as zero. The address stays terminated.
    void FromBytes(const uint8_t* data, uint32_t len) {
        uint8_t b[kSize] = {};
        if (data != nullptr)
            std::memcpy(b, data, len < kSize ? len : kSize);
        for (size_t i = 0; i < 16; ++i)
            szClientIP[i] = static_cast<char16_t>(b[2 * i] | (b[2 * i + 1] << 8));
        szClientIP[15] = 0;
        llChangeTime = GetI64(b + 32);
        llClientTime = GetI64(b + 40);
    }

private:
    static void PutI64(uint8_t* p, int64_t v) {
        uint64_t u = static_cast<uint64_t>(v);
        for (int i = 0; i < 8; ++i)
            p[i] = static_cast<uint8_t>(u >> (8 * i));
    }
    static int64_t GetI64(const uint8_t* p) {
        uint64_t u = 0;
        for (int i = 0; i < 8; ++i)
            u |= static_cast<uint64_t>(p[i]) << (8 * i);
        return static_cast<int64_t>(u);
    }
};

static_assert(sizeof(CLIENTLISTINFO) == CLIENTLISTINFO::kSize);

}  // namespace TrovGlobal
