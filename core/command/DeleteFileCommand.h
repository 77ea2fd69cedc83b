// TrovCore::CDeleteFileCommand: deletes a file (kind 1) or an empty folder (kind 2) on a
// member. Any other kind succeeds without deleting anything.
//
// Request: kind (u8), path. Answer: an empty PACKET_END, or an error: 3 missing, 4 access
// denied (a read-only entry is deleted all the same), 16 folder not empty, 19 in use.
#pragma once

#include <cstdint>
#include <string>

#include "core/command/RequestCommand.h"

namespace TrovCore {

class CDeleteFileCommand : public CRequestCommand {
public:
    enum : uint8_t { KIND_FILE = 1, KIND_FOLDER = 2 };

    CDeleteFileCommand() : CRequestCommand(CMD_DELETE_FILE) {}

    using CRequestCommand::Begin;
    void Begin(const std::string& ip, uint32_t port, const std::string& path, uint8_t kind,
               int32_t blocking, int32_t retry);

protected:
    void WriteRequest(CPacketWriter& w) override;

private:
    std::string m_strPath;
    uint8_t m_byKind = KIND_FILE;
};

}  // namespace TrovCore
