// TrovCore::CLockFileHandler (code 16): opens a file and keeps it open in the file-lock table,
// so that block transfers of the same peer can name the descriptor instead of the path. The
// server's monitor closes handles nobody has used for a while.
//   request  mode u8 (1 reading, anything else writing), path
//   reply    PACKET_DATA with the handle (i64); each client PACKET_DATA with byte 0 gets the
//            handle again, any other byte releases it and gets an empty PACKET_END
//   errors   1 malformed request, 3 missing or out of reach, 4 cannot open (read-only file
//            for writing, not a regular file), 19 file in use
#pragma once

#include <cstdint>
#include <memory>

#include "core/server/CommandHandler.h"
#include "core/server/FileLockTable.h"

namespace TrovCore {

class CLockFileHandler : public CCommandHandler {
public:
    CLockFileHandler();

protected:
    void OnRequest() override;
    void OnData() override;

private:
    void ReplyHandle();

    int64_t m_llHandle = -1;
    // The entry this handler added: an unlock must not remove a later entry that reuses the
    // descriptor number after the monitor closed this one.
    std::weak_ptr<CFileLockTable::Entry> m_pEntry;
    uint8_t m_handleBytes[8] = {};
};

}  // namespace TrovCore
