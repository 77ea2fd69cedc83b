// Serving the folder list of a copy while the collector walks.
#include "core/handlers/GetFileListForCopyHandler.h"

#include <sys/stat.h>

#include "core/handlers/EnumGetFileList.h"
#include "core/handlers/TransferFile.h"
#include "core/protocol/PacketData.h"
#include "util/config/Timing.h"
#include "util/log/Logger.h"

namespace TrovCore {

namespace {
// A poll that finds nothing new waits this long for the walk before answering, so that the
// lockstep of an unfinished walk does not spin.
constexpr int64_t kIdlePartWaitMs = 20;
}  // namespace

CGetFileListForCopyHandler::CGetFileListForCopyHandler() {
    m_strName = "CGetFileListForCopyHandler";
    m_byCmd = CMD_GET_FILE_LIST_FOR_COPY;
}

CGetFileListForCopyHandler::~CGetFileListForCopyHandler() {
    StopCollector();
}

void CGetFileListForCopyHandler::StopCollector() {
    if (m_pCollector)
        m_pCollector->Stop(TrovUtil::Timings().collectorStopWaitMs);
    m_pCollector.reset();
}

void CGetFileListForCopyHandler::OnRequest() {
    StopCollector();
    m_ullSent = 0;
    std::string wirePath;
    if (!CPacketReader(m_inPacket).ReadString(wirePath)) {
        TROV_LOG_ERROR("%s", "GetFileListForCopy: malformed request");
        ReplyError(GENERAL_ERROR);
        return;
    }
    CResolvedPath path;
    struct stat st {};
    if (ResolvePath(wirePath, path) != 0 || !IsTransferScope(path) ||
        ::stat(path.strPath.c_str(), &st) != 0) {
        ReplyError(NOT_FOUND);
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        ReplyError(NOT_A_FOLDER);
        return;
    }
    m_pCollector = std::make_shared<CEnumGetFileList>(path.strPath);
    if (!m_pCollector->Start()) {
        m_pCollector.reset();
        ReplyError(GENERAL_ERROR);
        return;
    }
    ReplyMore();
}

void CGetFileListForCopyHandler::OnData() {
    if (!m_pCollector) {
        ReplyError(GENERAL_ERROR);
        return;
    }
    CEnumGetFileList& c = *m_pCollector;
    if (!c.IsDone())
        c.WaitForMore(m_ullSent, kIdlePartWaitMs);
    // "Done" first: a walk that ends after this still gets its last bytes sent next time.
    const bool done = c.IsDone();
    if (done && c.Failure() != 0) {
        ReplyError(c.Failure());
        return;
    }
    const uint32_t n = c.CopyFrom(m_ullSent, m_part + PART_HEADER, MAX_CHUNK - PART_HEADER);
    if (done && n == 0) {
        ReplyEnd();
        return;
    }
    m_ullSent += n;
    // Totals after the bytes: they cover at least every entry this part completes.
    StoreU64(m_part, c.TotalSize());
    StoreU32(m_part + 8, c.FolderCount());
    StoreU32(m_part + 12, c.FileCount());
    ReplyView(PACKET_DATA, m_part, PART_HEADER + n);
}

}  // namespace TrovCore
