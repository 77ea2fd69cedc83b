// TrovCore::CPutFileCommand (code 2): writes one block into a member's existing file at an
// offset. Begin reads the block from a local file (by path or locked handle) before anything
// is sent; Init takes a block already in memory (such as a finished GetFile's buffer), which
// stays the caller's, and the caller starts it with Redo.
//
// A Begin that fails locally leaves the command not started with its result set: 4 source
// cannot be opened or read, 19 source in use, 9 no block buffer; an empty source path or a
// source handle not in the lock table leave it not started with result 0.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/command/CopyFileCommand.h"

namespace TrovCore {

class CPutFileCommand : public CCopyFileCommand {
public:
    CPutFileCommand() = default;
    ~CPutFileCommand() override;

    using CCopyFileCommand::Begin;
    // srcFile on this PC; tgtFile on the member; handles: NO_FILE_HANDLE for none.
    virtual void Begin(const std::string& ip, uint32_t port, const std::string& srcFile,
                       const std::string& tgtFile, int64_t srcHandle, int64_t tgtHandle,
                       uint64_t offset, uint32_t len, int32_t blocking, int32_t retry);
    // Prepares a put of data (len bytes, owned by the caller and kept alive until the
    // command has ended) without starting it. A null buffer sets result 1.
    virtual void Init(const std::string& ip, uint32_t port, uint8_t* data,
                      const std::string& tgtFile, int64_t tgtHandle, uint64_t offset, uint32_t len,
                      int32_t blocking, int32_t retry);

protected:
    bool DoSubJob1(Packet& out) override;
    bool DoSubJob2(const Packet& in, Packet& out) override;
    bool DoSubJob3(const Packet& in, Packet& out) override;

private:
    // Reads the block from the local source; 0, or the result to stop with (0xFF: stop
    // without a result).
    uint8_t ReadSource();

    std::unique_ptr<uint8_t[]> m_pBlock;  // the block read here (not an external one)
    uint32_t m_nBlockCapacity = 0;
    int32_t m_bExternalData = 0;
};

}  // namespace TrovCore
