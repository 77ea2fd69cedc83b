// TrovCore::CGetMemberInfoHandler: answers this PC's member text, built from the user store's
// snapshot (id, name, colour), the program's global data (address, software type, receive
// folder, signal level) and the shared drive with its volume's size and free space:
//   <?xml version="1.0" ?><member id="…" ip="…" name="…" online="1" soft_type="…"
//   disk_total_size="…" disk_free_size="…" signal_scale="…" tab_color="…"
//   data_recv_path="…" trov_drive_path="…" />
// (one line). Values are XML-escaped. When the program runs with the device on USB (software
// type 0) and the drive's free space cannot be read, the answer is GENERAL_ERROR; over
// Wi-Fi both sizes are "0".
#pragma once

#include <string>

#include "core/server/CommandHandler.h"

namespace TrovCore {

class CGetMemberInfoHandler : public CCommandHandler {
public:
    CGetMemberInfoHandler() {
        m_byCmd = CMD_GET_MEMBER_INFO;
        m_strName = "CGetMemberInfoHandler";
    }

    // The member text as this PC would answer it; false when it cannot be built.
    static bool BuildMemberText(std::string& text);

protected:
    void OnRequest() override;
};

}  // namespace TrovCore
