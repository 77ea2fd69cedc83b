// Answering the mode-change-time question through the program's function.
#include "core/handlers/GetTrovModeChangeTimeHandler.h"

#include "core/protocol/SharedRecords.h"
#include "util/log/Logger.h"

namespace TrovCore {

CGetTrovModeChangeTimeHandler::CGetTrovModeChangeTimeHandler() {
    m_strName = "CGetTrovModeChangeTimeHandler";
    m_byCmd = CMD_GET_TROV_MODE_CHANGE_TIME;
}

void CGetTrovModeChangeTimeHandler::OnRequest() {
    m_info.FromBytes(m_inPacket.data, m_inPacket.len);  // at most 48 bytes, the rest zero
    const TrovGlobal::GlobalData* global = GetGlobalDataPointer();
    if (global == nullptr || global->pfnGetModeChangeTime == nullptr) {
        TROV_LOG_ERROR("%s", "CGetTrovModeChangeTimeHandler: no mode-change function");
        ReplyError(GENERAL_ERROR);
        return;
    }
    // A zero return is taken as refusal.
    if (global->pfnGetModeChangeTime(&m_info) == 0) {
        ReplyError(GENERAL_ERROR);
        return;
    }
    // The record is sent back whole, as the function left it.
    uint8_t bytes[TrovGlobal::CLIENTLISTINFO::kSize];
    m_info.ToBytes(bytes);
    ReplyEnd(bytes, sizeof(bytes));
}

}  // namespace TrovCore
