// TrovCore::CPutFileHandler (code 2): writes one block of up to 4 MiB into an existing file at
// any offset, through a fresh shared open or a handle of the file-lock table. The block
// arrives in parts of at most 65528 bytes and is written whole once complete.
//   request  offset u64, length u32, handle i64 (none: low 32 bits all ones), path
//   reply    empty PACKET_DATA (ready) to the request and to every part but the last,
//            empty PACKET_END once the block is written; a zero-length block takes one
//            empty part and writes nothing
//   errors   1 malformed request, handle not in the table or a part before the request,
//            3 out of reach, 4 empty path, cannot open or write, read-only file, length over
//            4 MiB, a block end beyond the file's size plus the volume's free space (or
//            past the largest file offset), 19 file in use, 20 the volume filled up while
//            the block was written (the bytes that fit stay; the copy removes its target)
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/server/CommandHandler.h"
#include "core/server/FileLockTable.h"
#include "util/fs/UniqueFd.h"

namespace TrovCore {

class CPutFileHandler : public CCommandHandler {
public:
    CPutFileHandler();
    ~CPutFileHandler() override;

protected:
    void OnRequest() override;
    void OnData() override;

private:
    uint8_t OpenTarget(int64_t handle, const std::string& wirePath);
    void CloseTarget();
    // 0, or 4 when the block's end lies beyond the file's size plus the free space.
    uint8_t CheckBlockEnd() const;

    TrovUtil::UniqueFd m_hFile;          // opened here
    CFileLockTable::EntryPtr m_pLocked;  // or taken from the lock table
    int m_fd = -1;
    std::unique_ptr<uint8_t[]> m_pBlock;
    uint64_t m_ullOffset = 0;
    uint32_t m_nBlockLen = 0;
    uint64_t m_ullReceived = 0;
    bool m_bWritten = false;
};

}  // namespace TrovCore
