// TrovCore::CGetLinkInfoCommand: asks a member where one of its ".lnk" shortcuts points.
// The answer is the target relative to the member's shared drive; a target outside the
// drive (or out of the asking member's reach) ends the command with NOT_FOUND, a shortcut
// that cannot be read with GENERAL_ERROR.
#pragma once

#include <cstdint>
#include <string>

#include "core/command/PathQueryCommand.h"

namespace TrovCore {

class CGetLinkInfoCommand : public CPathQueryCommand {
public:
    CGetLinkInfoCommand() : CPathQueryCommand(CMD_GET_LINK_INFO) {}

    // The target relative to the member's shared drive (backslashes), UTF-8.
    const std::string& GetPath() const { return m_strTarget; }

protected:
    bool TakeResult(const Packet& in) override;

private:
    std::string m_strTarget;
};

}  // namespace TrovCore
