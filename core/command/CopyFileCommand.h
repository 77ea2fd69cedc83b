// TrovCore::CCopyFileCommand: what one block command of a copy holds, shared by GetFile and
// PutFile: source and target, their locked handles (none: low 32 bits all ones), the block's
// offset and length, the block buffer and the progress inside it. A block command can be run
// again with the same parameters after a communication failure (Redo); the caller counts
// those re-runs with IncreaseCommunicationRetryCount.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/command/Command.h"
#include "util/fs/UniqueFd.h"

namespace TrovCore {

class CCopyFileCommand : public CCommand {
public:
    CCopyFileCommand() = default;
    ~CCopyFileCommand() override;

    using CCommand::Begin;
    // Runs the block again from its start with the stored parameters.
    void Redo() override;

    uint32_t GetDoneSize() const { return m_nDoneSize; }
    // The block buffer (GetFileDataLen bytes); owned by the command (or, for a put prepared
    // with Init, by the caller).
    uint8_t* GetFileData() const { return m_pFileData; }
    uint32_t GetFileDataLen() const { return m_nFileDataLen; }
    uint64_t GetFileOffset() const { return m_ullFileOffset; }
    const std::string& GetSrcFile() const { return m_strSrcFile; }
    const std::string& GetTgtFile() const { return m_strTgtFile; }
    int64_t GetSrcFileHandle() const { return m_llSrcFileHandle; }
    int64_t GetTgtFileHandle() const { return m_llTgtFileHandle; }
    uint32_t GetCommunicationRetryCount() const { return m_nCommRetryCount; }
    void IncreaseCommunicationRetryCount() { ++m_nCommRetryCount; }

protected:
    void Clear() override;
    void ClearResource() override;
    // Stores what every block command keeps and zeroes the progress and the retry count.
    void StoreBlock(const std::string& src, const std::string& tgt, int64_t srcHandle,
                    int64_t tgtHandle, uint64_t offset, uint32_t len);
    // Starts the job; block commands always reconnect after a lost connection.
    void StartJob(const std::string& ip, uint32_t port, int32_t blocking);
    // Waits for a running job before the derived parts (buffers, files) go away.
    void StopJob();
    // Waits for a job thread that is ending anyway.
    void JoinFinished();
    // A request: offset, length, handle, path (the form GetFile and PutFile share).
    bool BuildBlockRequest(uint8_t cmd, int64_t handle, const std::string& path, Packet& out);

    std::string m_strSrcFile;
    std::string m_strTgtFile;
    int64_t m_llSrcFileHandle = -1;
    int64_t m_llTgtFileHandle = -1;
    uint64_t m_ullFileOffset = 0;
    uint32_t m_nFileDataLen = 0;
    uint32_t m_nDoneSize = 0;
    uint32_t m_nPos = 0;
    uint8_t* m_pFileData = nullptr;
    TrovUtil::UniqueFd m_hLocalFile;
    uint32_t m_nCommRetryCount = 0;
};

}  // namespace TrovCore
