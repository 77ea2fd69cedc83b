// The member text of this PC.
#include "core/handlers/GetMemberInfoHandler.h"

#include <memory>

#include "core/protocol/PacketData.h"
#include "core/protocol/SharedRecords.h"
#include "core/protocol/XmlText.h"
#include "core/store/UserManager.h"
#include "shared/GlobalData.h"
#include "util/log/Logger.h"
#include "util/misc/Misc.h"

namespace TrovCore {

// Fails without global data, or for software type 0 when the drive's space cannot be read; other
// types leave both sizes at 0.
bool CGetMemberInfoHandler::BuildMemberText(std::string& text) {
    const TrovGlobal::GlobalData* global = GetGlobalDataPointer();
    if (global == nullptr) {
        TROV_LOG_ERROR("%s", "member text: no global data");
        return false;
    }
    const std::shared_ptr<const CUser> snapshot = CUserManager::Instance().UserSnapshot();
    // With no user snapshot, a default CUser supplies the id, name and colour.
    const CUser user = snapshot ? *snapshot : CUser();
    const std::string drive = TROV_DRIVE.Get();
    const uint32_t softwareType = global->nSoftwareType.load();
    uint64_t total = 0, totalFree = 0;
    if (softwareType == 0) {
        uint64_t freeForCaller = 0;
        if (!TrovUtil::CMisc::GetDiskFreeSpaceW(drive, freeForCaller, total, totalFree)) {
            TROV_LOG_ERROR("%s", "member text: free space of the shared drive unknown");
            return false;
        }
    }
    // Without a signal function the level is 0.
    const int32_t signal = global->pfnGetSignalLevel ? global->pfnGetSignalLevel() : 0;

    text.assign(kXmlDeclaration);
    text += "<member";
    AppendXmlAttr(text, "id", user.GetID());
    AppendXmlAttr(text, "ip", global->strLocalIP.Value());
    AppendXmlAttr(text, "name", user.GetName());
    AppendXmlAttr(text, "online", "1");
    AppendXmlAttr(text, "soft_type", std::to_string(softwareType));
    AppendXmlAttr(text, "disk_total_size", std::to_string(total));
    AppendXmlAttr(text, "disk_free_size", std::to_string(totalFree));
    AppendXmlAttr(text, "signal_scale", std::to_string(signal));
    AppendXmlAttr(text, "tab_color", std::to_string(user.GetColorIndex()));
    AppendXmlAttr(text, "data_recv_path", global->strRecvPath.Value());
    AppendXmlAttr(text, "trov_drive_path", drive);
    text += " />";
    return true;
}

void CGetMemberInfoHandler::OnRequest() {
    std::string text;
    if (!BuildMemberText(text)) {
        ReplyError(GENERAL_ERROR);
        return;
    }
    CPacketWriter writer;
    writer.WriteString(text, false);
    // The text goes out as a single PACKET_END, so it must fit in one packet.
    if (writer.Bytes().size() > MAX_CHUNK) {
        TROV_LOG_ERROR("%s", "member text too long for one packet");
        ReplyError(GENERAL_ERROR);
        return;
    }
    ReplyEnd(writer.Bytes().data(), static_cast<uint32_t>(writer.Bytes().size()));
}

}  // namespace TrovCore
