// The block write of a PutFile request.
#include "core/handlers/PutFileHandler.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstring>
#include <limits>
#include <new>

#include "core/handlers/TransferFile.h"
#include "core/protocol/PacketData.h"
#include "util/fs/WinError.h"
#include "util/log/Logger.h"

namespace TrovCore {

CPutFileHandler::CPutFileHandler() {
    m_strName = "CPutFileHandler";
    m_byCmd = CMD_PUT_FILE;
}

CPutFileHandler::~CPutFileHandler() {
    CloseTarget();
}

// Frees the block buffer, closes a descriptor opened here and returns a lock-table entry to the
// table. m_fd goes back to -1, so OnData refuses parts until a new request is accepted. It runs at
// the start of every request, on each failure and in the destructor, so no target outlives its
// request.
void CPutFileHandler::CloseTarget() {
    m_pBlock.reset();
    m_hFile.reset();
    if (m_pLocked)
        CFileLockTable::Instance().ReleaseLockedHandle(m_pLocked);
    m_pLocked.reset();
    m_fd = -1;
}

// A handle other than "none" borrows the descriptor of a lock-table entry, and m_hFile stays
// empty. Otherwise the wire path is resolved and opened, and m_hFile owns the result. Either way
// the return value is a protocol code.
uint8_t CPutFileHandler::OpenTarget(int64_t handle, const std::string& wirePath) {
    if (!IsNoFileHandle(handle)) {
        m_pLocked =
            CFileLockTable::Instance().AcquireLockedHandle(handle, m_strPeerIP, m_bLocalPeer);
        if (!m_pLocked) {
            TROV_LOG_ERROR("%s%ld", "PutFile: handle not locked:", static_cast<long>(handle));
            return GENERAL_ERROR;
        }
        // Borrowed, not owned: it stays valid only while m_pLocked holds the entry, which is why
        // CloseTarget releases the entry before clearing m_fd.
        m_fd = static_cast<int>(m_pLocked->handle);
        return SUCCESS;
    }
    const uint8_t code = OpenRequestPath(
        wirePath, true,
        [this](const std::string& w, CResolvedPath& p) { return ResolvePath(w, p); },
        [this] { return StopRequested(); }, "PutFile", m_hFile);
    if (code != SUCCESS)
        return code;
    m_fd = m_hFile.get();
    return SUCCESS;
}

uint8_t CPutFileHandler::CheckBlockEnd() const {
    // The end must be a file offset at all: no wrap-around of offset + length.
    constexpr uint64_t kMaxEnd = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
    // Compared as a subtraction so the sum cannot wrap. For example, offset max-10 with length
    // 4096 gives max-10 > max-4096, so the block is refused.
    if (m_ullOffset > kMaxEnd - m_nBlockLen) {
        TROV_LOG_ERROR("PutFile: block end out of range (offset %llu, length %u)",
                       static_cast<unsigned long long>(m_ullOffset), m_nBlockLen);
        return ACCESS_DENIED;
    }
    const uint64_t end = m_ullOffset + m_nBlockLen;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) {
        TROV_LOG_ERROR("PutFile: size of the target unknown (%s)",
                       TrovUtil::Fs::ErrnoText(errno).c_str());
        return ACCESS_DENIED;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (end <= size)
        return SUCCESS;  // inside the file as it is
    // The block may grow the file only by what the volume can still hold, so that no peer
    // plants a huge sparse file past the free-space check of file creation.
    struct statvfs sv {};
    if (::fstatvfs(m_fd, &sv) != 0) {
        TROV_LOG_ERROR("PutFile: free space of the target's volume unknown (%s)",
                       TrovUtil::Fs::ErrnoText(errno).c_str());
        return ACCESS_DENIED;
    }
    // Free bytes the volume grants without privilege: available blocks times the fragment size.
    const uint64_t avail = static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize;
    // end - size is how much the block would grow the file. With size 1000 and a 4096-byte block
    // at offset 1000, end is 5096, and the 4096 bytes of growth must fit in avail.
    if (end - size > avail) {
        TROV_LOG_ERROR("PutFile: block end %llu beyond size %llu plus free space %llu",
                       static_cast<unsigned long long>(end), static_cast<unsigned long long>(size),
                       static_cast<unsigned long long>(avail));
        return ACCESS_DENIED;
    }
    return SUCCESS;
}

// The per-block state is reset before parsing, so nothing from an earlier request on this handler
// mixes with the new block.
void CPutFileHandler::OnRequest() {
    CloseTarget();
    m_bWritten = false;
    m_ullReceived = 0;
    CPacketReader r(m_inPacket);
    int64_t handle = 0;
    std::string path;
    if (!r.ReadU64(m_ullOffset) || !r.ReadU32(m_nBlockLen) || !r.ReadI64(handle) ||
        !r.ReadString(path)) {
        TROV_LOG_ERROR("%s", "PutFile: malformed request");
        ReplyError(GENERAL_ERROR);
        return;
    }
    // Checked before anything is opened or allocated, so an oversized length never reaches the
    // buffer allocation.
    if (m_nBlockLen > MAX_BLOCK_SIZE) {
        TROV_LOG_ERROR("%s%u", "PutFile: block too long:", m_nBlockLen);
        ReplyError(ACCESS_DENIED);
        return;
    }
    uint8_t code = OpenTarget(handle, path);
    if (code == SUCCESS)
        code = CheckBlockEnd();
    if (code != SUCCESS) {
        CloseTarget();
        ReplyError(code);
        return;
    }
    // A zero length still allocates one byte, so a non-null buffer always marks an accepted
    // request for OnData.
    m_pBlock.reset(new (std::nothrow) uint8_t[m_nBlockLen == 0 ? 1 : m_nBlockLen]);
    if (!m_pBlock) {
        CloseTarget();
        ReplyError(ACCESS_DENIED);
        return;
    }
    ReplyMore();
}

void CPutFileHandler::OnData() {
    // No open target or no buffer means no request was accepted for this part.
    if (m_fd < 0 || !m_pBlock) {
        ReplyError(GENERAL_ERROR);  // a part without an accepted request
        return;
    }
    // Once the block is written, further parts get the end reply and are never written a second
    // time.
    if (m_bWritten) {
        ReplyEnd();
        return;
    }
    // Only the room left is copied, but the full packet length is counted. With a 100000-byte
    // block and two 65528-byte parts, the second part copies 34472 bytes, the count reaches 131056
    // and the block is written. The surplus is dropped.
    if (m_ullReceived < m_nBlockLen && m_inPacket.len > 0) {
        const uint64_t room = m_nBlockLen - m_ullReceived;
        const uint32_t n = m_inPacket.len < room ? m_inPacket.len : static_cast<uint32_t>(room);
        std::memcpy(m_pBlock.get() + m_ullReceived, m_inPacket.data, n);
    }
    m_ullReceived += m_inPacket.len;
    if (m_ullReceived < m_nBlockLen) {
        ReplyMore();
        return;
    }
    if (!WriteBlockAt(m_fd, m_ullOffset, m_pBlock.get(), m_nBlockLen)) {
        // A full volume says so (20), so the copy can tell the user and remove its target;
        // any other failure is 4.
        const int err = errno;
        const bool full = err == ENOSPC || err == EDQUOT;
        TROV_LOG_ERROR("%s%d%s", "PutFile: write failed:", err, full ? " (disk full)" : "");
        ReplyError(full ? DISK_FULL : ACCESS_DENIED);
        return;
    }
    m_bWritten = true;
    ReplyEnd();
}

}  // namespace TrovCore
