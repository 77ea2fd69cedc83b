// CCrypt: exchange of the 4-bit halves of every byte of UTF-16LE text.
#include "util/crypt/Crypt.h"

#include <cstring>

#include "util/text/Utf.h"

namespace TrovUtil {

void CCrypt::ReverseByte(uint8_t*& p, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const unsigned v = p[i];
        p[i] = static_cast<uint8_t>(((v >> 4) | (v << 4)) & 0xFFu);
    }
}

uint8_t* CCrypt::Encrypt(std::u16string& text) {
    uint8_t* bytes = reinterpret_cast<uint8_t*>(text.data());
    // Lay the units out as UTF-16LE bytes whatever the host's byte order, then scramble.
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        const uint8_t le[2] = {static_cast<uint8_t>(unit & 0xFF), static_cast<uint8_t>(unit >> 8)};
        std::memcpy(bytes + 2 * i, le, 2);
    }
    ReverseByte(bytes, text.size() * 2);
    return bytes;
}

std::string CCrypt::Decrypt(uint8_t* bytes, size_t count) {
    if (bytes == nullptr || count == 0)
        return std::string();
    ReverseByte(bytes, count);
    std::string out;
    // FromUtf16LE stops at the first zero unit or at the end of the counted bytes.
    if (!FromUtf16LE(bytes, count, out))
        return std::string();
    return out;
}

}  // namespace TrovUtil
