// TrovCore::CGetMemberInfoCommand: fetches a member's own description, the XML member text
// "<?xml ...?><member id=... ip=... name=... ... trov_drive_path=... />" that discovery keeps
// in the member store. The request carries no data.
#pragma once

#include <string>

#include "core/command/Command.h"

namespace TrovCore {

class CGetMemberInfoCommand : public CCommand {
public:
    // The member text (UTF-8); empty before the first successful run.
    const std::string& GetMemberInfo() const { return m_strInfo; }

protected:
    bool DoSubJob1(Packet& out) override;
    bool DoSubJob3(const Packet& in, Packet& out) override;

private:
    std::string m_strInfo;
};

}  // namespace TrovCore
