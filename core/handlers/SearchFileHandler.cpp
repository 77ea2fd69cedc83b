// The search handler: the walk, the matches, the result text and its parts.
#include "core/handlers/SearchFileHandler.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>

#include "core/protocol/PacketData.h"
#include "core/protocol/XmlText.h"
#include "core/server/PathHelpers.h"
#include "util/fs/DirList.h"
#include "util/fs/UniqueFd.h"
#include "util/log/Logger.h"
#include "util/misc/Misc.h"
#include "util/text/Utf.h"

namespace TrovCore {

using namespace TrovUtil;

namespace {

std::string WithSlash(std::string s) {
    if (s.empty() || s.back() != '/')
        s += '/';
    return s;
}

bool IsFolder(const WIN32_FIND_DATAW& e) {
    return (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A path through the open descriptor, so the walk stays in the folder the descriptor was opened on
// even if the name is later changed.
std::string FdPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd) + "/";
}

}  // namespace

CSearchFileHandler::CSearchFileHandler() {
    m_strName = "CSearchFileHandler";
    m_byCmd = CMD_SEARCH_FILE;
}

// Setting the flag ends any walk still reading it. The same atomic access is used wherever m_nStop
// is read or written.
CSearchFileHandler::~CSearchFileHandler() {
    std::atomic_ref<int>(m_nStop).store(1);
}

// Latches a server stop into m_nStop, which the file walker also receives. Once set, it stays set
// for the rest of the handler's life.
bool CSearchFileHandler::Stopped() {
    if (StopRequested())
        std::atomic_ref<int>(m_nStop).store(1);
    return std::atomic_ref<int>(m_nStop).load() != 0;
}

void CSearchFileHandler::OnRequest() {
    CPacketReader r(m_inPacket);
    std::string wire;
    if (!r.ReadString(wire) || !r.ReadString(m_strQuery)) {
        TROV_LOG_ERROR("%s", "CSearchFileHandler: malformed request");
        ReplyError(GENERAL_ERROR);
        return;
    }
    // The cap is in UTF-16 units, which bounds the cost of matching each name.
    if (Utf16Length(m_strQuery) > kMaxQueryUnits) {
        TROV_LOG_ERROR("CSearchFileHandler: query of %zu characters refused",
                       Utf16Length(m_strQuery));
        ReplyError(GENERAL_ERROR);
        return;
    }
    // One snapshot of the policy serves the whole search, so the drive root and the open boxes
    // cannot change partway through.
    const CAccessPolicy::View view = CAccessPolicy::Instance().Take();
    CResolvedPath folder;
    if (const uint8_t code = ResolveRequestPath(wire, m_bLocalPeer, folder); code != SUCCESS) {
        ReplyError(code);
        return;
    }
    struct stat st {};
    // stat follows links, and a folder that is not there is reported as 3.
    if (::stat(folder.strPath.c_str(), &st) != 0) {
        ReplyError(NOT_FOUND);
        return;
    }
    // Both the configured drive root and its canonical form are kept, so DirFor recognises a shown
    // path written either way.
    if (!view.drive->empty()) {
        m_strDriveRoot = WithSlash(*view.drive);
        std::string canonical;
        if (CanonicalizeAllowMissing(m_strDriveRoot, canonical))
            m_strDriveRootCanonical = WithSlash(canonical);
    }
    m_xml.assign(kXmlDeclaration);
    m_xml += "<search_result>";
    // Three cases. A local path is walked directly. The drive root for a remote peer is walked
    // only through its open boxes. Any other folder is walked through a descriptor; if that open
    // fails, the result stays empty without an error.
    if (folder.scope == PathScope::LocalAny) {
        Walk(folder.strPath, WithSlash(folder.strPath));
    } else if (folder.scope == PathScope::DriveRoot) {
        WalkOpenBoxes(folder, view);
    } else {
        UniqueFd fd(OpenResolved(folder, O_PATH | O_DIRECTORY));
        if (fd)
            Walk(FdPath(fd.get()), WithSlash(folder.strPath));
    }
    m_xml += "</search_result>";
    // Checked after the walk: a stop during it may have cut the result short.
    if (Stopped()) {
        ReplyError(GENERAL_ERROR);  // the server is stopping; nobody waits for a half result
        return;
    }
    m_text.clear();
    if (!m_bTooLarge) {
        // Each UTF-8 byte becomes at most two bytes of UTF-16LE (a 3-byte character becomes 2
        // bytes, a 4-byte one becomes 4), so the reserve is enough.
        m_text.reserve(m_xml.size() * 2);
        AppendUtf16LE(m_text, m_xml);  // every name and folder was checked when appended
    }
    // Swapping with an empty string frees the UTF-8 copy before the parts are sent.
    std::string().swap(m_xml);
    if (m_bTooLarge || m_text.size() > kMaxListTextBytes) {
        TROV_LOG_ERROR("%s", "CSearchFileHandler: result text too large");
        m_text.clear();
        ReplyError(GENERAL_ERROR);
        return;
    }
    // The byte length goes first in its own PACKET_DATA; each later OnData sends one part of
    // m_text.
    uint8_t length[4];
    StoreU32(length, static_cast<uint32_t>(m_text.size()));
    ReplyMore(length, sizeof(length));
}

void CSearchFileHandler::WalkOpenBoxes(const CResolvedPath& root, const CAccessPolicy::View& view) {
    // The drive root for a remote peer: its top-level entries, and of them only the open
    // boxes are matched and walked.
    UniqueFd rootFd(OpenResolved(root, O_PATH | O_DIRECTORY));
    if (!rootFd)
        return;
    Fs::FolderListing listing;
    if (listing.Open(rootFd.get(), ".", false) != ERROR_SUCCESS)
        return;
    std::vector<std::string> names;
    listing.ReadNames(names, true, root.strPath);
    const std::string shownRoot = WithSlash(root.strPath);
    for (const std::string& name : names) {
        if (Stopped() || m_bTooLarge)
            return;
        // The open-box check comes first, so names at the root other than open boxes are neither
        // matched nor walked.
        if (!view.IsOpenBox(name))
            continue;
        WIN32_FIND_DATAW entry;
        if (!listing.Fill(name, entry) || !IsFolder(entry))
            continue;  // gone, or a link: not a box folder
        // The box's own name is matched too, with its dir given relative to the drive root.
        if (CMisc::SearchRegularMatch(entry.cFileName, m_strQuery) != 0)
            AppendMatch(DirFor(shownRoot), entry);
        // O_NOFOLLOW refuses a link put in the box's place after Fill looked at the entry.
        UniqueFd boxFd(
            ::openat(rootFd.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (boxFd)
            Walk(FdPath(boxFd.get()), shownRoot + name + "/");
    }
}

// Sets the prefixes OnEntry uses to turn walked folders into shown ones. The last-folder cache is
// cleared so the first match of each walk works out its dir text afresh.
void CSearchFileHandler::Walk(const std::string& walkFolder, const std::string& shownFolder) {
    m_strWalkPrefix = WithSlash(walkFolder);
    m_strShownPrefix = shownFolder;
    m_strLastFolder.clear();
    std::string folder = m_strWalkPrefix;
    unsigned counter = 0;
    CMisc::EnumFiles(folder, 1, 0, &CSearchFileHandler::OnEntry, m_nStop, counter, this);
}

// A return of 0 ends the walk once a stop or the size limit is seen, after m_nStop is also set.
// Non-matching entries return 1 at once.
int CSearchFileHandler::OnEntry(const std::string& folder, WIN32_FIND_DATAW* entry, unsigned&,
                                void* context) {
    auto* self = static_cast<CSearchFileHandler*>(context);
    if (self->Stopped() || self->m_bTooLarge) {
        std::atomic_ref<int>(self->m_nStop).store(1);
        return 0;
    }
    if (CMisc::SearchRegularMatch(entry->cFileName, self->m_strQuery) == 0)
        return 1;
    // The dir text is worked out once per folder. With walk prefix "/proc/self/fd/7/", shown
    // prefix "/srv/drive/Box/" and folder "/proc/self/fd/7/sub/", the shown folder is
    // "/srv/drive/Box/sub/".
    if (folder != self->m_strLastFolder) {
        self->m_strLastFolder = folder;
        std::string shown = self->m_strShownPrefix;
        if (folder.size() > self->m_strWalkPrefix.size())
            shown += folder.substr(self->m_strWalkPrefix.size());
        self->m_strLastDir = self->DirFor(shown);
    }
    self->AppendMatch(self->m_strLastDir, *entry);
    // The flag is set after the append, and the next entry stops the walk.
    if (self->m_xml.size() > kMaxListTextBytes)
        self->m_bTooLarge = true;
    return 1;
}

std::string CSearchFileHandler::DirFor(const std::string& shownFolder) const {
    // Inside the shared drive: relative to it, with backslashes; elsewhere the local path.
    for (const std::string* root : {&m_strDriveRoot, &m_strDriveRootCanonical}) {
        if (root->empty())
            continue;
        std::string rest = StripRoot(shownFolder, *root, true);
        if (rest != shownFolder || shownFolder == *root)
            return rest;
    }
    return shownFolder;
}

void CSearchFileHandler::AppendMatch(const std::string& dir, const WIN32_FIND_DATAW& entry) {
    // Both the name and the dir are checked here, so the UTF-16 conversion of the whole text never
    // meets a string XML cannot carry.
    if (!IsXmlRepresentable(entry.cFileName) || !IsXmlRepresentable(dir)) {
        TROV_LOG_ERROR("%s",
                       "CSearchFileHandler: a match with a name no XML text can carry left out");
        return;
    }
    AppendListItemStart(m_xml, entry, m_times);
    AppendXmlAttr(m_xml, "dir", dir);
    m_xml += " />";
}

void CSearchFileHandler::OnData() {
    SendNext();
}

// With 150000 bytes, the parts are 65528 and 65528 as PACKET_DATA, then 18944 as PACKET_END. A
// remainder of exactly MAX_CHUNK also goes out as the end.
void CSearchFileHandler::SendNext() {
    const size_t left = m_text.size() - m_nSent;
    const uint32_t part = static_cast<uint32_t>(left > MAX_CHUNK ? MAX_CHUNK : left);
    ReplyView(left > MAX_CHUNK ? PACKET_DATA : PACKET_END,
              reinterpret_cast<const uint8_t*>(m_text.data()) + m_nSent, part);
    m_nSent += part;
}

}  // namespace TrovCore
