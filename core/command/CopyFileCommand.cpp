// The block bookkeeping shared by GetFile and PutFile.
#include "core/command/CopyFileCommand.h"

#include <cstring>

#include "core/protocol/PacketData.h"
#include "util/log/Logger.h"

namespace TrovCore {

// Joining here, before this class's members are destroyed, keeps the job thread from using them
// (ClearResource resets m_hLocalFile) after they are gone; the base destructor would join only
// later.
CCopyFileCommand::~CCopyFileCommand() {
    StopJob();
}

void CCopyFileCommand::JoinFinished() {
    if (m_hThread.joinable())
        m_hThread.join();
}

void CCopyFileCommand::StopJob() {
    m_bCancel = 1;
    if (m_hThread.joinable())
        m_hThread.join();
}

void CCopyFileCommand::Redo() {
    // Without a prepared block no job starts: any earlier thread is joined and the result is 1.
    if (m_pFileData == nullptr) {
        // Nothing to transfer: the block was never prepared (or its buffer is missing).
        JoinFinished();
        m_byLastError = GENERAL_ERROR;
        return;
    }
    m_nDoneSize = 0;
    m_nPos = 0;
    m_bRetryConnect = 1;
    StartJob(m_szIP, m_nPort, m_bBlocking);
}

// DoJob calls this before each attempt, so after a reconnection the block is sent again from its
// start.
void CCopyFileCommand::Clear() {
    m_nDoneSize = 0;
    m_nPos = 0;
}

// The local file handle is released at the end of each job, before the base frees the packet
// buffer.
void CCopyFileCommand::ClearResource() {
    m_hLocalFile.reset();
    CCommand::ClearResource();
}

void CCopyFileCommand::StoreBlock(const std::string& src, const std::string& tgt, int64_t srcHandle,
                                  int64_t tgtHandle, uint64_t offset, uint32_t len) {
    m_strSrcFile = src;
    m_strTgtFile = tgt;
    m_llSrcFileHandle = srcHandle;
    m_llTgtFileHandle = tgtHandle;
    m_ullFileOffset = offset;
    m_nFileDataLen = len;
    m_nDoneSize = 0;
    m_nPos = 0;
    // A new block also starts with a fresh retry count.
    m_nCommRetryCount = 0;
}

void CCopyFileCommand::StartJob(const std::string& ip, uint32_t port, int32_t blocking) {
    const std::string addr = ip;  // ip may be m_szIP itself
    CCommand::Begin(addr, port, blocking, 1);
}

bool CCopyFileCommand::BuildBlockRequest(uint8_t cmd, int64_t handle, const std::string& path,
                                         Packet& out) {
    // The request carries offset (u64), length (u32), handle (i64) and path, in that order.
    CPacketWriter w;
    w.WriteU64(m_ullFileOffset);
    w.WriteU32(m_nFileDataLen);
    w.WriteI64(handle);
    w.WriteString(path);
    return SetRequest(cmd, w, out);
}

}  // namespace TrovCore
