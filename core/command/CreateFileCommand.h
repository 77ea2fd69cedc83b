// TrovCore::CCreateFileCommand: creates an empty file (kind 1) or a folder (any other kind)
// on a member. With make-unique set the member picks a free "name (n).ext"; with overwrite
// set an existing file is replaced (a read-only one too). The size is only checked against
// the member's free space; the file is created empty.
//
// Request: make-unique (u8), overwrite (u8), kind (u8), size (u64 at offset 3), path.
// Answer: PACKET_END with the reply text
//   <?xml version="1.0" ?><file_list><item name="…" type="1" size="0" ctime="…" utime="…"
//   atime="…" /></file_list>
// whose name is the entry's final name.
#pragma once

#include <cstdint>
#include <string>

#include "core/command/RequestCommand.h"

namespace TrovCore {

class CCreateFileCommand : public CRequestCommand {
public:
    enum : uint8_t { KIND_FILE = 1, KIND_FOLDER = 2 };

    CCreateFileCommand() : CRequestCommand(CMD_CREATE_FILE) {}

    using CRequestCommand::Begin;
    void Begin(const std::string& ip, uint32_t port, int32_t makeUnique, int32_t overwrite,
               uint8_t kind, uint64_t size, const std::string& path, int32_t blocking,
               int32_t retry);

    // The reply text (UTF-8) of the last successful run, and its length in bytes.
    const std::string& GetData() const { return m_strText; }
    uint32_t GetDataLen() const { return static_cast<uint32_t>(m_strText.size()); }

protected:
    void WriteRequest(CPacketWriter& w) override;
    bool DoSubJob3(const Packet& in, Packet& out) override;

private:
    uint8_t m_byMakeUnique = 0;
    uint8_t m_byOverwrite = 0;
    uint8_t m_byKind = KIND_FILE;
    uint64_t m_ullSize = 0;
    std::string m_strPath;
    std::string m_strText;
};

}  // namespace TrovCore
