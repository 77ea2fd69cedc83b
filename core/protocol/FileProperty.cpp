// The property record's wire layout.
#include "core/protocol/FileProperty.h"

#include <cstring>

#include "core/protocol/PacketData.h"

namespace TrovCore {

// The buffer is zeroed first, so bytes 1..7 go out as zero whatever the reserved field holds.
void StFileProperty::ToBytes(uint8_t out[kSize]) const {
    std::memset(out, 0, kSize);
    out[0] = kind;
    StoreU64(out + 8, size);
    StoreU64(out + 16, creationTime);
    StoreU64(out + 24, lastAccessTime);
    StoreU64(out + 32, lastWriteTime);
    StoreU32(out + 40, folderCount);
    StoreU32(out + 44, fileCount);
}

// Copies at most 48 bytes into a zeroed local buffer, so a short input leaves the rest zero. For
// example, len 16 sets kind and size, and the times and counts stay 0. The reserved field is
// cleared rather than read.
void StFileProperty::FromBytes(const uint8_t* data, uint32_t len) {
    uint8_t b[kSize] = {};
    if (data != nullptr)
        std::memcpy(b, data, len < kSize ? len : kSize);
    kind = b[0];
    std::memset(reserved, 0, sizeof(reserved));
    size = LoadU64(b + 8);
    creationTime = LoadU64(b + 16);
    lastAccessTime = LoadU64(b + 24);
    lastWriteTime = LoadU64(b + 32);
    folderCount = LoadU32(b + 40);
    fileCount = LoadU32(b + 44);
}

}  // namespace TrovCore
