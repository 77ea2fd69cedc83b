// Building and sending the list text of a folder or of the boxes.
#include "core/handlers/GetFileListHandler.h"

#include <sys/stat.h>

#include "core/handlers/QueryHelpers.h"
#include "core/protocol/PacketData.h"
#include "core/protocol/XmlText.h"
#include "core/store/BoxManager.h"
#include "util/log/Logger.h"
#include "util/text/Utf.h"

namespace TrovCore {

namespace {

// Joins with exactly one slash between the parts: "/a/" and "b" give "/a/b", and so do "/a" and
// "b".
std::string JoinLocal(const std::string& folder, const std::string& name) {
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

CGetFileListHandler::CGetFileListHandler() {
    m_byCmd = CMD_GET_FILE_LIST;
    m_strName = "CGetFileListHandler";
}

void CGetFileListHandler::AppendItem(std::string& xml, const TrovUtil::WIN32_FIND_DATAW& entry,
                                     const std::string& childFolder) {
    // AppendListItemStart leaves the start tag open, so the hidden attribute and its closing
    // bracket are added here.
    AppendListItemStart(xml, entry, m_times);
    xml += (entry.dwFileAttributes & TrovUtil::FILE_ATTRIBUTE_HIDDEN) ? " hidden=\"1\">"
                                                                      : " hidden=\"0\">";
    // Only one level is nested: each direct entry of childFolder becomes an empty, self-closed
    // item, and its own contents are never read.
    if (!childFolder.empty()) {
        // m_nStop is handed to the walk as its stop flag.
        ForEachFolderEntry(childFolder, m_nStop, [&](const TrovUtil::WIN32_FIND_DATAW& child) {
            AppendListItemStart(xml, child, m_times);
            xml += (child.dwFileAttributes & TrovUtil::FILE_ATTRIBUTE_HIDDEN)
                       ? " hidden=\"1\"></item>"
                       : " hidden=\"0\"></item>";
        });
    }
    xml += "</item>";
}

void CGetFileListHandler::ListFolder(std::string& xml, const CResolvedPath& folder,
                                     const CAccessPolicy::View& view) {
    // At the drive root a remote peer sees below the top-level entries only into open boxes.
    const bool rootOfRemote = folder.scope == PathScope::DriveRoot;
    ForEachFolderEntry(folder.strPath, m_nStop, [&](const TrovUtil::WIN32_FIND_DATAW& entry) {
        // Files never get children; folders get them everywhere except at the drive root, where
        // only open boxes do.
        const bool descend =
            IsFolderEntry(entry) && (!rootOfRemote || view.IsOpenBox(entry.cFileName));
        AppendItem(xml, entry, descend ? JoinLocal(folder.strPath, entry.cFileName) : "");
    });
}

void CGetFileListHandler::ListBoxes(std::string& xml, uint8_t mode,
                                    const CAccessPolicy::View& view) {
    // Mode 2 lists all boxes, mode 3 only open ones, and any other mode that reaches here (only 4)
    // only closed ones.
    const uint32_t filter = mode == 2   ? CBoxManager::BOX_ALL
                            : mode == 3 ? CBoxManager::BOX_OPEN
                                        : CBoxManager::BOX_CLOSED;
    const std::string& drive = *view.drive;
    // With no shared drive the list stays empty.
    if (drive.empty())
        return;
    for (const CBox& box : *CBoxManager::Instance().BoxesSnapshot()) {
        // A box that fails the mode's filter, or whose name is not a valid box name, is left out.
        if ((filter == CBoxManager::BOX_OPEN && !box.IsOpen()) ||
            (filter == CBoxManager::BOX_CLOSED && box.IsOpen()) ||
            !CBoxManager::IsValidBoxName(box.GetName()))
            continue;
        TrovUtil::WIN32_FIND_DATAW entry;
        const std::string folder = drive + box.GetName();
        // The box must exist on the drive as a folder, and its name must be writable as XML text.
        if (!LookUpEntry(folder, entry) || !IsFolderEntry(entry) ||
            !IsXmlRepresentable(entry.cFileName))
            continue;
        // A remote peer sees inside a box only when the box is open to it.
        std::string childFolder;
        CResolvedPath resolved;
        // When the peer may not resolve the box, childFolder stays empty, so the box is listed as
        // its own item without entries.
        if (ResolvePeerPath(box.GetName(), IsLocalPeer(), view, resolved) == 0)
            childFolder = resolved.strPath;
        AppendItem(xml, entry, childFolder);
    }
}

bool CGetFileListHandler::IsInClosedBox(const std::string& wirePath,
                                        const CAccessPolicy::View& view) const {
    // The path as written, normalised without following links: its first component below
    // the drive must be a real top-level folder that is not open.
    CResolvedPath lexical;
    // The path is resolved as a local peer's path is, so a path refused to the remote peer still
    // yields its normalised form here.
    if (ResolvePeerPath(wirePath, true, view, lexical) != 0 || view.drive->empty())
        return false;
    const std::string& drive = *view.drive;
    const std::string& path = lexical.strPath;
    // The path must start with the drive and be longer than it; the drive itself lies in no box.
    if (path.size() <= drive.size() || path.compare(0, drive.size(), drive) != 0)
        return false;
    // With drive "/d/" and path "/d/Photos/x", box is "Photos"; for "/d/Photos", find gives npos,
    // the count exceeds the rest, and substr takes "Photos" whole.
    const std::string box = path.substr(drive.size(), path.find('/', drive.size()) - drive.size());
    struct stat st {};
    // lstat, so a link to a folder does not count as a box.
    return !view.IsOpenBox(box) && ::lstat((drive + box).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void CGetFileListHandler::OnRequest() {
    CPacketReader reader(m_inPacket);
    uint8_t mode = 0;
    std::string wirePath;
    // A missing mode byte is GENERAL_ERROR, while a missing or bad path is NOT_FOUND.
    if (!reader.ReadU8(mode)) {
        ReplyError(GENERAL_ERROR);
        return;
    }
    if (!reader.ReadString(wirePath, true)) {
        ReplyError(NOT_FOUND);
        return;
    }
    // One policy snapshot serves every check below, so the whole list follows a single state of
    // the boxes.
    const CAccessPolicy::View view = CAccessPolicy::Instance().Take();
    std::string xml(kXmlDeclaration);
    xml += "<file_list>";
    CResolvedPath folder;
    if (ResolvePeerPath(wirePath, IsLocalPeer(), view, folder) != 0) {
        // Below a closed box a remote peer gets the empty list, whatever the rest names.
        if (mode != 1 || IsLocalPeer() || !IsInClosedBox(wirePath, view)) {
            ReplyError(NOT_FOUND);
            return;
        }
    } else {
        TrovUtil::WIN32_FIND_DATAW entry;
        if (!LookUpEntry(folder.strPath, entry)) {
            ReplyError(NOT_FOUND);
            return;
        }
        if (!IsFolderEntry(entry)) {
            ReplyError(NOT_A_FOLDER);
            return;
        }
        // A valid folder with mode 0 or above 4 also gives the empty list.
        if (mode == 1)
            ListFolder(xml, folder, view);
        else if (mode >= 2 && mode <= 4)
            ListBoxes(xml, mode, view);
    }
    xml += "</file_list>";
    // The names were checked when read, so the whole text converts; twice the UTF-8 size is
    // the most it takes.
    m_text.reserve(xml.size() * 2);
    const bool converted = TrovUtil::AppendUtf16LE(m_text, xml);
    // Swapping with an empty string frees the UTF-8 copy now, rather than when the handler goes.
    std::string().swap(xml);
    // m_text is cleared so that later client packets find nothing left to send.
    if (!converted || m_text.size() > kMaxListTextBytes) {
        TROV_LOG_ERROR("list text too large or not UTF-8 (%zu bytes)", m_text.size());
        m_text.clear();
        ReplyError(GENERAL_ERROR);
        return;
    }
    const uint32_t n = static_cast<uint32_t>(m_text.size());
    // An empty text ends the command at once, without a length.
    if (n == 0) {
        ReplyEnd();
        return;
    }
    uint8_t length[4];
    StoreU32(length, n);
    // The 4-byte length goes out as PACKET_DATA; the text follows part by part, one per client
    // packet in OnData.
    ReplyMore(length, 4);
}

void CGetFileListHandler::OnData() {
    SendNext();
}

void CGetFileListHandler::SendNext() {
    // The last part is whatever remains, sent as PACKET_END; for a text of twice MAX_CHUNK, the
    // first part has 2·MAX_CHUNK left and goes as PACKET_DATA, and the second has exactly
    // MAX_CHUNK left and goes as PACKET_END.
    const size_t left = m_text.size() - m_nSent;
    const uint32_t part = static_cast<uint32_t>(left > MAX_CHUNK ? MAX_CHUNK : left);
    ReplyView(left > MAX_CHUNK ? PACKET_DATA : PACKET_END,
              reinterpret_cast<const uint8_t*>(m_text.data()) + m_nSent, part);
    m_nSent += part;
}

}  // namespace TrovCore
