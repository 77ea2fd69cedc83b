// TrovCore::CGetFileTypeCommand: asks a member whether a path is a file or a folder.
// A missing path ends the command with NOT_FOUND.
#pragma once

#include <cstdint>
#include <string>

#include "core/command/PathQueryCommand.h"

namespace TrovCore {

class CGetFileTypeCommand : public CPathQueryCommand {
public:
    CGetFileTypeCommand() : CPathQueryCommand(CMD_GET_FILE_TYPE) {}

    // 1 = file, 2 = folder; 0 before the first successful answer.
    int GetFileType() const { return m_byType; }

protected:
    bool TakeResult(const Packet& in) override;

private:
    uint8_t m_byType = 0;
};

}  // namespace TrovCore
