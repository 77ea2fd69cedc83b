// TrovCore::StFileProperty: the 48-byte property record of a file or folder, sent as it is in
// the reply of the property query.
//   0 kind (1 file, 2 folder)  1..7 zero  8 size  16 creation  24 last access  32 last write
//   (FILETIMEs in local time)  40 folder count  44 file count (folders: all depths)
#pragma once

#include <cstdint>

namespace TrovCore {

struct StFileProperty {
    uint8_t kind = 0;
    uint8_t reserved[7] = {};
    uint64_t size = 0;
    uint64_t creationTime = 0;
    uint64_t lastAccessTime = 0;
    uint64_t lastWriteTime = 0;
    uint32_t folderCount = 0;
    uint32_t fileCount = 0;

    static constexpr uint32_t kSize = 48;
    static constexpr uint8_t KIND_FILE = 1;
    static constexpr uint8_t KIND_FOLDER = 2;

    void ToBytes(uint8_t out[kSize]) const;
    // Reads at most 48 bytes; missing bytes count as zero.
    void FromBytes(const uint8_t* data, uint32_t len);
};

static_assert(sizeof(StFileProperty) == StFileProperty::kSize);

}  // namespace TrovCore
