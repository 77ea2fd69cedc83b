// The local block read of PutFile and the upload in parts.
#include "core/command/PutFileCommand.h"

#include <errno.h>

#include <new>

#include "core/handlers/TransferFile.h"
#include "core/server/FileLockTable.h"
#include "util/log/Logger.h"
#include "util/misc/WinTypes.h"

namespace TrovCore {

namespace {
// ReadSource returns this to stop Begin without starting the job; Begin then reports SUCCESS
// instead.
constexpr uint8_t kStopQuietly = 0xFF;
}  // namespace

// The job is stopped before the block is released, because DoSubJob2 hands out pointers into
// m_pFileData.
CPutFileCommand::~CPutFileCommand() {
    StopJob();
    TROV_LOG_INFO("%s", "~CPutFileCommand start");
    m_pBlock.reset();  // an external buffer is the caller's
    m_pFileData = nullptr;
    TROV_LOG_INFO("%s", "~CPutFileCommand end");
}

// The steps run in order: stop any running job, forget an earlier external buffer, store the block
// fields, then read the source. StartJob is reached only when the read succeeded, so local
// failures never open a connection.
void CPutFileCommand::Begin(const std::string& ip, uint32_t port, const std::string& srcFile,
                            const std::string& tgtFile, int64_t srcHandle, int64_t tgtHandle,
                            uint64_t offset, uint32_t len, int32_t blocking, int32_t retry) {
    (void)retry;  // block commands always reconnect
    StopJob();
    m_bExternalData = 0;
    m_pFileData = nullptr;
    StoreBlock(srcFile, tgtFile, srcHandle, tgtHandle, offset, len);
    // 15 characters is the length of the longest dotted IPv4 text.
    m_szIP = ip.substr(0, 15);
    m_nPort = port;
    m_bBlocking = blocking;
    const uint8_t result = ReadSource();
    if (result != SUCCESS) {
        // kStopQuietly becomes SUCCESS, and any other code is kept as the command's result.
        m_byLastError = result == kStopQuietly ? uint8_t{SUCCESS} : result;
        return;
    }
    StartJob(ip, port, blocking);
}

// The source is either the named file, opened here into m_hLocalFile, or a handle held in the lock
// table. The lock-table entry stays acquired only for the read and is released afterwards.
uint8_t CPutFileCommand::ReadSource() {
    CFileLockTable::EntryPtr entry;
    int fd = -1;
    if (IsNoFileHandle(m_llSrcFileHandle)) {
        if (m_strSrcFile.empty())
            return kStopQuietly;
        CResolvedPath path;
        // If path resolution fails, err keeps this value, so TransferOpenResult maps it like any
        // other open error.
        uint32_t err = TrovUtil::ERROR_PATH_NOT_FOUND;
        if (ResolveLocalPath(m_strSrcFile, path))
            err = OpenForTransfer(path, false, TransferOpenAttempts(), nullptr, m_hLocalFile);
        if (err != 0) {
            const uint8_t result = TransferOpenResult(err);
            TROV_LOG_ERROR("%s%d", "hReadHandle error:", result);
            return result;
        }
        fd = m_hLocalFile.get();
    } else {
        // The entry keeps the handle locked while the block is read; it is released at the end on
        // every outcome.
        entry = CFileLockTable::Instance().AcquireLockedHandle(m_llSrcFileHandle);
        if (!entry) {
            TROV_LOG_ERROR("%s%ld",
                           "source handle not locked:", static_cast<long>(m_llSrcFileHandle));
            return kStopQuietly;
        }
        fd = static_cast<int>(entry->handle);
    }
    uint8_t result = SUCCESS;
    // The buffer is reused when its capacity equals the block length. Otherwise it is reallocated
    // without throwing. A length of 0 allocates 1 byte, so the pointer is not null, and the
    // recorded capacity is 0, which matches a later zero length.
    if (!m_pBlock || m_nBlockCapacity != m_nFileDataLen) {
        m_pBlock.reset(new (std::nothrow) uint8_t[m_nFileDataLen == 0 ? 1 : m_nFileDataLen]);
        m_nBlockCapacity = m_pBlock ? m_nFileDataLen : 0;
    }
    if (!m_pBlock) {
        TROV_LOG_ERROR("%s%d", "OUT_OF_MEMORY error:", OUT_OF_MEMORY);
        result = OUT_OF_MEMORY;
    } else if (!ReadBlockAt(fd, m_ullFileOffset, m_pBlock.get(), m_nFileDataLen)) {
        TROV_LOG_ERROR("%s%d", "ReadFile error:", TrovUtil::ErrnoToWinError(errno));
        result = ACCESS_DENIED;
    } else {
        // m_pFileData is set only on success; after a failure it stays null, as Begin left it.
        m_pFileData = m_pBlock.get();
    }
    if (entry)
        CFileLockTable::Instance().ReleaseLockedHandle(entry);
    // The local file is closed on every outcome; the data now lives in m_pBlock.
    m_hLocalFile.reset();
    return result;
}

void CPutFileCommand::Init(const std::string& ip, uint32_t port, uint8_t* data,
                           const std::string& tgtFile, int64_t tgtHandle, uint64_t offset,
                           uint32_t len, int32_t blocking, int32_t retry) {
    (void)retry;
    StopJob();
    // A null buffer stores nothing else: the command's earlier block fields stay as they were.
    if (data == nullptr) {
        m_pFileData = nullptr;
        m_byLastError = GENERAL_ERROR;
        return;
    }
    StoreBlock(std::string(), tgtFile, NO_FILE_HANDLE, tgtHandle, offset, len);
    m_pFileData = data;
    m_bExternalData = 1;
    m_szIP = ip.substr(0, 15);
    m_nPort = port;
    m_bBlocking = blocking;
    // Unlike Begin, Init starts nothing; it only prepares the command for a later Redo.
    m_bRetryConnect = 1;
}

bool CPutFileCommand::DoSubJob1(Packet& out) {
    return BuildBlockRequest(CMD_PUT_FILE, m_llTgtFileHandle, m_strTgtFile, out);
}

// Each data packet carries the next part from m_nPos, at most MAX_CHUNK bytes. Example: for a
// length of 2*MAX_CHUNK+10, the parts are MAX_CHUNK, MAX_CHUNK, 10, then 0 with null data. part
// never exceeds left, so m_nPos never passes the length.
bool CPutFileCommand::DoSubJob2(const Packet&, Packet& out) {
    const uint32_t left = m_nFileDataLen - m_nPos;
    const uint32_t part = left > MAX_CHUNK ? MAX_CHUNK : left;
    out.type = PACKET_DATA;
    out.len = part;
    out.data = part != 0 ? m_pFileData + m_nPos : nullptr;
    m_nPos += part;
    m_nDoneSize += part;
    return true;
}

bool CPutFileCommand::DoSubJob3(const Packet&, Packet& out) {
    return GenericEnd(out);
}

}  // namespace TrovCore
