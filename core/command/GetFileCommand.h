// TrovCore::CGetFileCommand (code 1): reads one block of a member's file into memory and,
// when a local target is given (a path or a locked handle), writes it there at the same
// offset. The local target must exist (the copy creates it with its final size first).
// With neither, the block stays in GetFileData (GetDoneSize bytes).
//
// Results besides the common ones: 9 no block buffer; 4 local target cannot be opened or
// written; 19 local target in use; 1 a reply longer or shorter than the block.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/command/CopyFileCommand.h"

namespace TrovCore {

class CGetFileCommand : public CCopyFileCommand {
public:
    CGetFileCommand() = default;
    ~CGetFileCommand() override;

    using CCopyFileCommand::Begin;
    // srcFile on the member; tgtFile on this PC (may be empty); handles: NO_FILE_HANDLE for
    // none. The block buffer is allocated here, once per length.
    virtual void Begin(const std::string& ip, uint32_t port, const std::string& srcFile,
                       const std::string& tgtFile, int64_t srcHandle, int64_t tgtHandle,
                       uint64_t offset, uint32_t len, int32_t blocking, int32_t retry);

protected:
    bool DoSubJob1(Packet& out) override;
    bool DoSubJob2(const Packet& in, Packet& out) override;
    bool DoSubJob3(const Packet& in, Packet& out) override;

private:
    bool Append(const Packet& in);
    bool WriteTarget();

    std::unique_ptr<uint8_t[]> m_pBlock;
    uint32_t m_nBlockCapacity = 0;
};

}  // namespace TrovCore
