// The block read of a GetFile request.
#include "core/handlers/GetFileHandler.h"

#include <errno.h>

#include <new>

#include "core/handlers/TransferFile.h"
#include "core/protocol/PacketData.h"
#include "core/server/FileLockTable.h"
#include "util/log/Logger.h"

namespace TrovCore {

CGetFileHandler::CGetFileHandler() {
    m_strName = "CGetFileHandler";
    m_byCmd = CMD_GET_FILE;
}

void CGetFileHandler::OnRequest() {
    // State from an earlier request on this handler is dropped first, so OnData never sends an old
    // block.
    m_pBlock.reset();
    m_nBlockLen = m_nSent = 0;
    CPacketReader r(m_inPacket);
    uint64_t offset = 0;
    uint32_t len = 0;
    int64_t handle = 0;
    std::string path;
    // Request layout: offset u64, length u32, handle i64, then the path string.
    if (!r.ReadU64(offset) || !r.ReadU32(len) || !r.ReadI64(handle) || !r.ReadString(path)) {
        TROV_LOG_ERROR("%s", "GetFile: malformed request");
        ReplyError(GENERAL_ERROR);
        return;
    }
    if (len > MAX_BLOCK_SIZE) {
        TROV_LOG_ERROR("%s%u", "GetFile: block too long:", len);
        ReplyError(ACCESS_DENIED);
        return;
    }
    // ReadBlock may have allocated a block before failing; it is freed so that a later OnData
    // answers GENERAL_ERROR.
    if (uint8_t code = ReadBlock(offset, len, handle, path)) {
        m_pBlock.reset();
        ReplyError(code);
        return;
    }
    m_nBlockLen = len;
    // The first reply is an empty data packet; the block itself goes out in OnData, one part for
    // each client packet.
    ReplyMore();
}

uint8_t CGetFileHandler::ReadBlock(uint64_t offset, uint32_t len, int64_t handle,
                                   const std::string& wirePath) {
    TrovUtil::UniqueFd opened;
    CFileLockTable::EntryPtr entry;
    int fd = -1;
    // Without a table handle, the path is opened afresh and closed when opened goes out of scope;
    // with one, the locked handle is borrowed and released after the read.
    if (IsNoFileHandle(handle)) {
        const uint8_t code = OpenRequestPath(
            wirePath, false,
            [this](const std::string& w, CResolvedPath& p) { return ResolvePath(w, p); },
            [this] { return StopRequested(); }, "GetFile", opened);
        if (code != SUCCESS)
            return code;
        fd = opened.get();
    } else {
        entry = CFileLockTable::Instance().AcquireLockedHandle(handle, m_strPeerIP, m_bLocalPeer);
        if (!entry) {
            TROV_LOG_ERROR("%s%ld", "GetFile: handle not locked:", static_cast<long>(handle));
            return GENERAL_ERROR;
        }
        fd = static_cast<int>(entry->handle);
    }
    uint8_t result = SUCCESS;
    // Allocates at least one byte, so a zero-length request still gets a block pointer. nothrow
    // turns an allocation failure into ACCESS_DENIED instead of an exception.
    m_pBlock.reset(new (std::nothrow) uint8_t[len == 0 ? 1 : len]);
    if (!m_pBlock) {
        result = ACCESS_DENIED;
    } else if (!ReadBlockAt(fd, offset, m_pBlock.get(), len)) {
        TROV_LOG_ERROR("%s%d", "GetFile: read failed:", errno);
        result = ACCESS_DENIED;
    }
    // The handle is released whatever the read result was, so a failed read does not keep it
    // acquired.
    if (entry)
        CFileLockTable::Instance().ReleaseLockedHandle(entry);
    return result;
}

void CGetFileHandler::OnData() {
    if (!m_pBlock) {
        ReplyError(GENERAL_ERROR);  // no block was read on this connection
        return;
    }
    // A 150000-byte block, with MAX_CHUNK at 65528, goes out as 65528 and 65528, then 18944 marked
    // PACKET_END.
    const uint32_t left = m_nBlockLen - m_nSent;
    const uint32_t part = left > MAX_CHUNK ? MAX_CHUNK : left;
    ReplyView(left > MAX_CHUNK ? PACKET_DATA : PACKET_END, m_pBlock.get() + m_nSent, part);
    m_nSent += part;
}

}  // namespace TrovCore
