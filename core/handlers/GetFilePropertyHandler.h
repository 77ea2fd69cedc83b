// TrovCore::CGetFilePropertyHandler: serves the property record of a file or folder. For a
// folder a counting thread walks the whole tree (links are never followed) and adds up the
// folders, files and bytes it finds; every client packet gets the record as it stands, as
// PACKET_DATA while the thread runs and as PACKET_END once it has finished. The end of the
// command, a dropped connection or the handler's destruction set the stop flag and wait for
// the thread, which notices the flag at its next entry.
#pragma once

#include <atomic>
#include <thread>

#include "core/protocol/FileProperty.h"
#include "core/server/CommandHandler.h"

namespace TrovCore {

class CGetFilePropertyHandler : public CCommandHandler {
public:
    CGetFilePropertyHandler();
    ~CGetFilePropertyHandler() override;

protected:
    void OnRequest() override;
    void OnData() override;
    void OnEnd() override;

private:
    void Count(std::string folder);
    void StopCounting();
    void ReplyRecord(uint8_t type);

    StFileProperty m_record;  // kind, times; the counts live in the atomics below
    std::atomic<uint64_t> m_nSize{0};
    std::atomic<uint32_t> m_nFolders{0};
    std::atomic<uint32_t> m_nFiles{0};
    std::atomic<bool> m_bCountDone{false};
    int m_nStop = 0;  // read by the walk through std::atomic_ref
    std::thread m_counter;
};

}  // namespace TrovCore
