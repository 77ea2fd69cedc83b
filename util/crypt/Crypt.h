// TrovUtil::CCrypt: password scrambling. Not encryption: no key, no table; every
// byte of the text's UTF-16LE form has its two 4-bit halves exchanged. The exchange is its
// own inverse and keeps zero bytes zero.
//
// C++ form of the interface:
//  - Encrypt(std::u16string& text): scrambles the text in place. Afterwards the string's
//    storage holds the scrambled bytes (text.size() * 2 bytes, the UTF-16LE bytes of the
//    original units with halves exchanged, on any host byte order); the result points at
//    them. The string's terminating zero unit stays zero, so the buffer can be passed to
//    Decrypt as it is. An empty text scrambles to no bytes (the pointer is still valid).
//  - Decrypt(bytes, count): unscrambles count bytes in place, then returns the text they
//    hold as UTF-8, read up to the first zero code unit. It never reads
//    beyond the counted bytes: without a zero unit the text ends at count (an odd last byte
//    is unscrambled but is no unit). Units that are not valid UTF-16 (an unpaired surrogate)
//    give an empty result. A null pointer or a count of 0 gives an empty result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace TrovUtil {

class CCrypt {
public:
    CCrypt() = default;
    ~CCrypt() = default;
    CCrypt(const CCrypt&) = default;
    CCrypt& operator=(const CCrypt&) = default;

    uint8_t* Encrypt(std::u16string& text);
    std::string Decrypt(uint8_t* bytes, size_t count);

private:
    // For each of count bytes from p: (value >> 4) | (value << 4), kept to 8 bits.
    // p is left unchanged (the reference parameter is kept for the callers' sake).
    static void ReverseByte(uint8_t*& p, size_t count);
};

}  // namespace TrovUtil
