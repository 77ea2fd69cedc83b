// The daemon's answer in the channel's block (see ServiceReply.h).
#include "app/service/ServiceReply.h"

#include <algorithm>
#include <cstring>

namespace TrovApp {

namespace {

constexpr uint32_t kMagic = 0x31525351;  // "QSR1"

// Little-endian, the same byte order as the record encoding.
void PutU32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t GetU32(const unsigned char* p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

}  // namespace

void WriteServiceReply(unsigned char* block, const ServiceReply& reply) {
    unsigned char* p = block + kServiceReplyOffset;
    // The text is cut to kServiceReplyTextMax bytes. While the byte at the cut is a UTF-8
    // continuation byte (10xxxxxx), the cut moves back, so it falls at a character start. E.g.
    // with a two-byte character at max-1 and max, len drops to max-1.
    size_t len = std::min(reply.text.size(), kServiceReplyTextMax);
    while (len > 0 && len < reply.text.size() &&
           (static_cast<unsigned char>(reply.text[len]) & 0xC0) == 0x80)
        --len;  // not inside a character
    // Clearing the area first makes every byte after the text zero.
    std::memset(p, 0, kServiceReplySize);
    PutU32(p + 4, static_cast<uint32_t>(reply.outcome));
    PutU32(p + 8, static_cast<uint32_t>(reply.reason));
    PutU32(p + 12, static_cast<uint32_t>(len));
    std::memcpy(p + 16, reply.text.data(), len);
    // The magic is written after the other fields; a reader that checks it first treats an area
    // without it as no reply.
    PutU32(p, kMagic);
}

ServiceReply ReadServiceReply(const unsigned char* block) {
    const unsigned char* p = block + kServiceReplyOffset;
    ServiceReply r;
    const uint32_t outcome = GetU32(p + 4), reason = GetU32(p + 8), len = GetU32(p + 12);
    // A wrong magic, a length over the maximum, an outcome above 4 or a reason above 7 gives a
    // default ServiceReply instead of reading out of range.
    if (GetU32(p) != kMagic || len > kServiceReplyTextMax || outcome > 4 || reason > 7)
        return r;
    r.outcome = static_cast<ServiceOutcome>(outcome);
    r.reason = static_cast<ServiceReason>(reason);
    r.text.assign(reinterpret_cast<const char*>(p + 16), len);
    return r;
}

void ClearServiceReply(unsigned char* block) {
    // Clearing also removes the magic, so a read before the daemon writes yields the default
    // reply.
    std::memset(block + kServiceReplyOffset, 0, kServiceReplySize);
}

// Other and any value outside the enum give "other".
const char* ServiceReasonName(ServiceReason reason) {
    switch (reason) {
        case ServiceReason::None:
            return "none";
        case ServiceReason::NotAuthorized:
            return "not authorized";
        case ServiceReason::ServiceMissing:
            return "system service missing";
        case ServiceReason::NotDeviceDisk:
            return "not the device's disk";
        case ServiceReason::NotDeviceNet:
            return "not the device's network interface";
        case ServiceReason::RouteExists:
            return "route exists";
        case ServiceReason::NoProgram:
            return "no program configured";
        case ServiceReason::Other:
            break;
    }
    return "other";
}

}  // namespace TrovApp
