// TrovCore::CGetTrovModeChangeTimeCommand: asks a member when the device's operating mode
// will change. The request is the caller's 48-byte CLIENTLISTINFO (this PC's address and
// its current time); the member fills it and the answer overwrites the caller's record in
// place. A member that gives no time answers GENERAL_ERROR and the record keeps what it
// held.
#pragma once

#include "core/command/RequestCommand.h"
#include "shared/ClientListInfo.h"

namespace TrovCore {

class CGetTrovModeChangeTimeCommand : public CRequestCommand {
public:
    CGetTrovModeChangeTimeCommand() : CRequestCommand(CMD_GET_TROV_MODE_CHANGE_TIME) {}

    using CRequestCommand::Begin;
    // info is owned by the caller and must outlive the job.
    void Begin(const std::string& ip, uint32_t port, TrovGlobal::CLIENTLISTINFO* info,
               int32_t blocking, int32_t retry);

protected:
    void WriteRequest(CPacketWriter& w) override;
    bool DoSubJob3(const Packet& in, Packet& out) override;

private:
    TrovGlobal::CLIENTLISTINFO* m_pInfo = nullptr;
};

}  // namespace TrovCore
