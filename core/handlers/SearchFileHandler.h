// TrovCore::CSearchFileHandler: searches a folder tree for names matching a query of the
// search box (command 11) and sends the XML result text like a listing: its byte length in
// a PACKET_DATA, then parts of at most 65528 bytes, the last one in the PACKET_END.
//
// Every entry, file or folder, is visited once (folders before their contents, links never
// followed), and each name is matched by CMisc::SearchRegularMatch, whose cost is bounded by
// name length x query length. Queries longer than kMaxQueryUnits are refused, so the work
// stays linear in the size of the tree whatever a peer sends. The walk stops when the server
// stops or the handler goes away.
//
// For a remote peer the walk follows the box rule: below an open box or the receive folder
// everything; at the drive root only the open boxes (and what lies in them). The folder is
// walked through a descriptor opened beneath its place, so nothing outside can be reached.
#pragma once

#include <cstdint>
#include <string>

#include "core/access/AccessPolicy.h"
#include "core/protocol/XmlText.h"
#include "core/server/CommandHandler.h"
#include "util/misc/WinTypes.h"

namespace TrovCore {

class CSearchFileHandler : public CCommandHandler {
public:
    // The longest query (UTF-16 units) a peer may send; a search box holds far less.
    static constexpr size_t kMaxQueryUnits = 1024;

    CSearchFileHandler();
    ~CSearchFileHandler() override;

protected:
    void OnRequest() override;
    void OnData() override;

private:
    static int OnEntry(const std::string& folder, TrovUtil::WIN32_FIND_DATAW* entry,
                       unsigned& counter, void* context);
    // Walks walkFolder (a path the file helpers open), reporting its entries as lying in
    // shownFolder (the real path, ending with "/").
    void Walk(const std::string& walkFolder, const std::string& shownFolder);
    void WalkOpenBoxes(const CResolvedPath& root, const CAccessPolicy::View& view);
    void AppendMatch(const std::string& dir, const TrovUtil::WIN32_FIND_DATAW& entry);
    std::string DirFor(const std::string& shownFolder) const;
    bool Stopped();
    void SendNext();

    std::string m_strQuery;
    std::string m_strDriveRoot, m_strDriveRootCanonical;  // with a trailing "/"
    std::string m_strWalkPrefix, m_strShownPrefix;        // of the current walk
    std::string m_strLastFolder, m_strLastDir;            // dir text of the last folder seen
    CLocalFileTimes m_times;
    std::string m_xml;                                    // UTF-8 while it grows
    std::string m_text;                                   // UTF-16LE as sent
    size_t m_nSent = 0;
    bool m_bTooLarge = false;
    int m_nStop = 0;
};

}  // namespace TrovCore
