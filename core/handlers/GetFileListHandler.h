// TrovCore::CGetFileListHandler: serves the folder and box listings. The whole list text is
// built on the request, announced by its byte length, and sent in parts of at most 65528
// bytes, one part per client packet.
//
// What a remote peer sees follows the box rule on the resolved path: at the drive root the
// top-level entries, with the entries below them only for open boxes; inside an open box or
// the receive folder everything; a path below a closed box gives the empty list; in the box
// modes a closed box is its own item without entries.
#pragma once

#include <string>

#include "core/access/AccessPolicy.h"
#include "core/protocol/XmlText.h"
#include "core/server/CommandHandler.h"
#include "util/misc/WinTypes.h"

namespace TrovCore {

class CGetFileListHandler : public CCommandHandler {
public:
    CGetFileListHandler();

protected:
    void OnRequest() override;
    void OnData() override;

private:
    // Appends one item; with children, the folder's direct entries inside it.
    void AppendItem(std::string& xml, const TrovUtil::WIN32_FIND_DATAW& entry,
                    const std::string& childFolder);
    void ListFolder(std::string& xml, const CResolvedPath& folder, const CAccessPolicy::View& view);
    void ListBoxes(std::string& xml, uint8_t mode, const CAccessPolicy::View& view);
    // True when a remote peer's path lies in a closed box of the shared drive.
    bool IsInClosedBox(const std::string& wirePath, const CAccessPolicy::View& view) const;
    void SendNext();

    std::string m_text;  // UTF-16LE
    CLocalFileTimes m_times;
    size_t m_nSent = 0;
    int m_nStop = 0;
};

}  // namespace TrovCore
