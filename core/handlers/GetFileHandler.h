// TrovCore::CGetFileHandler (code 1): reads one block of up to 4 MiB of a file at any offset,
// through a fresh shared open or a handle of the file-lock table, and returns it in parts of
// at most 65528 bytes. The reply always carries the whole requested length; bytes past the
// end of the file are zero.
//   request  offset u64, length u32, handle i64 (none: low 32 bits all ones), path
//   reply    empty PACKET_DATA (block read), then one part per client PACKET_DATA; the last
//            part is PACKET_END
//   errors   1 malformed request or handle not in the table, 3 out of reach,
//            4 empty path, cannot open or read, length over 4 MiB, 19 file in use
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/server/CommandHandler.h"

namespace TrovCore {

class CGetFileHandler : public CCommandHandler {
public:
    CGetFileHandler();

protected:
    void OnRequest() override;
    void OnData() override;

private:
    // Reads the block into m_pBlock; 0 or the error code to reply.
    uint8_t ReadBlock(uint64_t offset, uint32_t len, int64_t handle, const std::string& wirePath);

    std::unique_ptr<uint8_t[]> m_pBlock;
    uint32_t m_nBlockLen = 0;
    uint32_t m_nSent = 0;
};

}  // namespace TrovCore
