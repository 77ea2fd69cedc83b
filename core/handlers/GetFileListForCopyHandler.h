// TrovCore::CGetFileListForCopyHandler (code 5): the whole tree below a folder as a compact
// binary list (CEnumGetFileList), sent while a collector thread is still walking.
//   request  folder path
//   reply    empty PACKET_DATA (walk started); then for every client PACKET_DATA a PACKET_DATA
//            with a 16-byte header (total size u64, folders u32, files u32, counted so far)
//            and the next unsent stretch of the list, until the walk is over and everything
//            is sent: an empty PACKET_END
//   errors   1 no collector thread or list too long, 3 missing or out of reach,
//            7 not a folder, 18 tree deeper than 255 levels
#pragma once

#include <cstdint>
#include <memory>

#include "core/server/CommandHandler.h"

namespace TrovCore {

class CEnumGetFileList;

class CGetFileListForCopyHandler : public CCommandHandler {
public:
    static constexpr uint32_t PART_HEADER = 16;

    CGetFileListForCopyHandler();
    ~CGetFileListForCopyHandler() override;

protected:
    void OnRequest() override;
    void OnData() override;

private:
    void StopCollector();

    std::shared_ptr<CEnumGetFileList> m_pCollector;
    uint64_t m_ullSent = 0;
    uint8_t m_part[MAX_CHUNK] = {};
};

}  // namespace TrovCore
