// The block read of GetFile and the write into the local target.
#include "core/command/GetFileCommand.h"

#include <errno.h>

#include <cstring>
#include <new>

#include "core/handlers/TransferFile.h"
#include "core/server/FileLockTable.h"
#include "util/log/Logger.h"
#include "util/misc/WinTypes.h"

namespace TrovCore {

CGetFileCommand::~CGetFileCommand() {
    StopJob();
}

void CGetFileCommand::Begin(const std::string& ip, uint32_t port, const std::string& srcFile,
                            const std::string& tgtFile, int64_t srcHandle, int64_t tgtHandle,
                            uint64_t offset, uint32_t len, int32_t blocking, int32_t retry) {
    (void)retry;  // block commands always reconnect
    // Any running job is waited for first, so it is never writing into the buffer that may be
    // replaced below.
    StopJob();
    // The buffer is reused while the block length stays the same. A length of 0 allocates one byte
    // so that new[] still yields a pointer, while the capacity records 0; a failed nothrow
    // allocation leaves null and capacity 0.
    if (!m_pBlock || m_nBlockCapacity != len) {
        m_pBlock.reset(new (std::nothrow) uint8_t[len == 0 ? 1 : len]);
        m_nBlockCapacity = m_pBlock ? len : 0;
    }
    m_pFileData = m_pBlock.get();
    // The block parameters are stored even when allocation failed, so the getters describe the
    // block that reported OUT_OF_MEMORY.
    StoreBlock(srcFile, tgtFile, srcHandle, tgtHandle, offset, len);
    if (!m_pBlock) {
        TROV_LOG_ERROR("%s%d", "OUT_OF_MEMORY error:", OUT_OF_MEMORY);
        m_byLastError = OUT_OF_MEMORY;
        return;
    }
    StartJob(ip, port, blocking);
}

bool CGetFileCommand::DoSubJob1(Packet& out) {
    return BuildBlockRequest(CMD_GET_FILE, m_llSrcFileHandle, m_strSrcFile, out);
}

bool CGetFileCommand::Append(const Packet& in) {
    // The room check is written as a subtraction, because m_nPos never passes m_nFileDataLen. For
    // example, with a 4096-byte block, pos 4000 and a 200-byte part, 200 > 96 rejects the part.
    if (in.len > m_nFileDataLen - m_nPos) {
        TROV_LOG_ERROR("%s%u", "GetFile: reply longer than the block:", in.len);
        m_byLastError = GENERAL_ERROR;
        return false;
    }
    if (in.len != 0)
        std::memcpy(m_pFileData + m_nPos, in.data, in.len);
    // Position and done size advance together, and both start at zero from StoreBlock, so appends
    // stay contiguous.
    m_nPos += in.len;
    m_nDoneSize += in.len;
    return true;
}

bool CGetFileCommand::DoSubJob2(const Packet& in, Packet& out) {
    if (!Append(in))
        return false;
    // An empty data packet answers the intermediate part and lets the member send the next one.
    out.type = PACKET_DATA;
    out.len = 0;
    out.data = nullptr;
    return true;
}

bool CGetFileCommand::DoSubJob3(const Packet& in, Packet& out) {
    if (!Append(in))
        return false;
    if (m_nDoneSize != m_nFileDataLen) {
        // A short block written as if complete would leave zeros in the copy unnoticed.
        TROV_LOG_ERROR("%s%u", "GetFile: reply shorter than the block:", m_nDoneSize);
        m_byLastError = GENERAL_ERROR;
        return false;
    }
    // With neither a locked handle nor a path, nothing is written and the block stays in the
    // buffer.
    if (IsNoFileHandle(m_llTgtFileHandle) && m_strTgtFile.empty())
        return GenericEnd(out);
    if (!WriteTarget())
        return false;
    return GenericEnd(out);
}

bool CGetFileCommand::WriteTarget() {
    CFileLockTable::EntryPtr entry;
    int fd = -1;
    // A path target is opened for this block and closed again below. A locked handle is borrowed
    // from the lock table and released below.
    if (IsNoFileHandle(m_llTgtFileHandle)) {
        CResolvedPath path;
        uint32_t err = TrovUtil::ERROR_PATH_NOT_FOUND;
        if (ResolveLocalPath(m_strTgtFile, path))
            err = OpenForTransfer(
                path, true, TransferOpenAttempts(), [this] { return m_bCancel.load() != 0; },
                m_hLocalFile);
        if (err != 0) {
            // TransferOpenResult turns the open error into the command's result code.
            m_byLastError = TransferOpenResult(err);
            TROV_LOG_ERROR("%s%d", "hWriteHandle error:", m_byLastError.load());
            return false;
        }
        fd = m_hLocalFile.get();
    } else {
        entry = CFileLockTable::Instance().AcquireLockedHandle(m_llTgtFileHandle);
        if (!entry) {
            TROV_LOG_ERROR("%s%ld",
                           "target handle not locked:", static_cast<long>(m_llTgtFileHandle));
            return false;
        }
        fd = static_cast<int>(entry->handle);
    }
    // m_nDoneSize equals m_nFileDataLen here, because DoSubJob3 checked it before calling.
    bool written = WriteBlockAt(fd, m_ullFileOffset, m_pFileData, m_nDoneSize);
    if (!written) {
        m_byLastError = ACCESS_DENIED;
        TROV_LOG_ERROR("%s%d", "WriteFile error:", ACCESS_DENIED);
    }
    // The borrowed entry is released whether or not the write succeeded, and a file opened by path
    // is always closed.
    if (entry) {
        CFileLockTable::Instance().ReleaseLockedHandle(entry);
    } else if (m_hLocalFile.close() != 0 && written) {
        written = false;  // a write the file system reports only on close
        m_byLastError = ACCESS_DENIED;
        TROV_LOG_ERROR("%s%d", "WriteFile error:", errno);
    }
    if (!written) {
        TROV_LOG_ERROR("%s", "bWriteSucceeded error");
        return false;
    }
    return true;
}

}  // namespace TrovCore
