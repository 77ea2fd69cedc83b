// TrovCore::CCheckFileExistCommand: asks a member whether a path exists on its side.
// The answer is one byte, 1 or 0; a path out of reach is answered as missing.
#pragma once

#include <cstdint>
#include <string>

#include "core/command/PathQueryCommand.h"

namespace TrovCore {

class CCheckFileExistCommand : public CPathQueryCommand {
public:
    CCheckFileExistCommand() : CPathQueryCommand(CMD_CHECK_FILE_EXIST) {}

    // 1 when the path exists, else 0 (also before the first answer).
    int IsExist() const { return m_byExist; }

protected:
    bool TakeResult(const Packet& in) override;

private:
    uint8_t m_byExist = 0;
};

}  // namespace TrovCore
