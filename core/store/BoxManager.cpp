// TrovCore::CBoxManager (see BoxManager.h). The file holds top-level "box" elements with
// the attributes "name" and "open" ("1" or "0"), in the order the boxes were added.
#include "core/store/BoxManager.h"

#include <errno.h>
#include <sys/stat.h>

#include "core/context/CoreContext.h"
#include "core/store/StoreFile.h"
#include "core/store/StoreValues.h"
#include "util/fs/WinError.h"
#include "util/log/Logger.h"
#include "util/misc/Misc.h"

namespace TrovCore {

namespace {

constexpr const char* kBoxElement = "box";

// stat succeeds for any kind of entry, so a plain file carrying the box's name also counts as an
// existing folder here.
bool FolderExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

CBoxManager& CBoxManager::Instance() {
    return CCoreContext::Current().Boxes();
}

bool CBoxManager::IsValidBoxName(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    // Any one of the three characters anywhere refuses the name; for example "a;b" fails at index
    // 1, while "a.b" passes because only the whole names "." and ".." are refused.
    return name.find_first_of("/\\;") == std::string::npos;
}

std::string CBoxManager::BoxFolder(const std::string& name) const {
    return TrovUtil::CMisc::MakePath(m_strTrovDrive, name);
}

// Linear scan of the top-level nodes; the first element whose "name" matches wins, so any later
// entry with the same name is never reached through this lookup.
pugi::xml_node CBoxManager::GetBoxNode(const std::string& name) const {
    for (pugi::xml_node e = m_doc.first_child(); e; e = e.next_sibling()) {
        if (e.type() == pugi::node_element && name == e.attribute("name").value())
            return e;
    }
    return pugi::xml_node();
}

// OutOfMemory and an unmovable damaged file return 0 and leave the file on disk as it was;
// NotFound and a moved-aside file both fall through to writing an empty document, which creates
// the file at path.
int CBoxManager::Initialize(const std::string& path, const std::string& trovDrive) {
    m_strPath = path;
    m_strTrovDrive = trovDrive;
    m_strMovedAside.clear();
    const StoreFile::LoadResult loaded = StoreFile::Load(path, m_doc);
    // Correct ends in SaveAndPublish, so even a load that drops nothing rewrites the file and
    // refreshes the snapshots.
    if (loaded == StoreFile::LoadResult::Ok || loaded == StoreFile::LoadResult::Empty) {
        return Correct();
    }
    if (loaded == StoreFile::LoadResult::OutOfMemory) {
        TROV_LOG_ERROR("box file \"%s\" not loaded: out of memory", path.c_str());
        // The snapshots are still refreshed from m_doc so readers and listeners get a list, but
        // nothing is saved.
        Publish();
        return 0;
    }
    if (loaded != StoreFile::LoadResult::NotFound) {
        std::string aside;
        if (!StoreFile::MoveAside(path, StoreFile::kReadErrorSuffix, aside)) {
            TROV_LOG_ERROR("box file \"%s\" is unusable and cannot be kept aside", path.c_str());
            Publish();
            return 0;
        }
        m_strMovedAside = aside;
        TROV_LOG_ERROR("box file \"%s\" is unusable; kept as \"%s\", starting empty", path.c_str(),
                       aside.c_str());
    }
    m_doc.reset();
    return SaveAndPublish();
}

int CBoxManager::Correct() {
    // The next sibling is taken before any removal, because a removed node can no longer lead to
    // its sibling.
    for (pugi::xml_node e = m_doc.first_child(); e;) {
        const pugi::xml_node next = e.next_sibling();
        // Only elements are checked; comments or other node kinds in the file are kept untouched.
        if (e.type() == pugi::node_element &&
            !FolderExists(BoxFolder(e.attribute("name").value()))) {
            TROV_LOG_INFO("box \"%s\" dropped: its folder is gone", e.attribute("name").value());
            // A failed removal publishes what is left and returns without saving.
            if (!m_doc.remove_child(e)) {
                Publish();
                return 0;
            }
        }
        e = next;
    }
    return SaveAndPublish();
}

int CBoxManager::CreateBox(const std::string& name, int open) {
    if (!IsValidBoxName(name)) {
        TROV_LOG_ERROR("box name \"%s\" refused", name.c_str());
        return 0;
    }
    const std::string folder = BoxFolder(name);
    // EEXIST is accepted, so creating a box whose folder already exists just adds or updates its
    // entry; the 0777 mode is still reduced by the process umask.
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        TROV_LOG_ERROR("box folder \"%s\" not created (%s)", folder.c_str(),
                       TrovUtil::Fs::ErrnoText(errno).c_str());
        return 0;
    }
    const std::string openText = std::to_string(open);
    // An existing entry is updated in place and keeps its position in file order; a new one goes
    // to the end.
    pugi::xml_node e = GetBoxNode(name);
    if (e) {
        if (!StoreValues::SetOrAppend(e, "name", name) ||
            !StoreValues::SetOrAppend(e, "open", openText)) {
            return 0;
        }
    } else {
        e = m_doc.append_child(kBoxElement);
        // Any failed append returns 0 before SaveAndPublish, so nothing is saved or published for
        // this call.
        if (!e || !e.append_attribute("name").set_value(name.c_str()) ||
            !e.append_attribute("open").set_value(openText.c_str())) {
            return 0;
        }
    }
    return SaveAndPublish();
}

int CBoxManager::DeleteBox(const std::string& name) {
    const pugi::xml_node e = GetBoxNode(name);
    if (!e)
        return 1;
    if (!m_doc.remove_child(e))
        return 0;
    return SaveAndPublish();
}

// Only the entry's name changes; the folder on disk is not renamed here, and a missing oldName
// still returns 1.
int CBoxManager::RenameBox(const std::string& oldName, const std::string& newName) {
    if (!IsValidBoxName(newName)) {
        TROV_LOG_ERROR("box name \"%s\" refused", newName.c_str());
        return 0;
    }
    pugi::xml_node e = GetBoxNode(oldName);
    if (!e)
        return 1;
    if (!StoreValues::SetOrAppend(e, "name", newName))
        return 0;
    return SaveAndPublish();
}

// Unlike DeleteBox and RenameBox, an unknown name returns 0 here.
int CBoxManager::SetBoxOpenStatus(const std::string& name, int open) {
    pugi::xml_node e = GetBoxNode(name);
    if (!e)
        return 0;
    if (!StoreValues::SetOrAppend(e, "open", std::to_string(open)))
        return 0;
    return SaveAndPublish();
}

// Each element gets "1" when its name matches and "0" otherwise; a name matching no box closes
// them all.
int CBoxManager::SetOnlyOneBoxOpen(const std::string& name) {
    for (pugi::xml_node e = m_doc.first_child(); e; e = e.next_sibling()) {
        if (e.type() != pugi::node_element)
            continue;
        const bool it = (name == e.attribute("name").value());
        if (!StoreValues::SetOrAppend(e, "open", it ? "1" : "0"))
            return 0;
    }
    return SaveAndPublish();
}

int CBoxManager::HasBoxExisted(const std::string& name) const {
    return GetBoxNode(name) ? 1 : 0;
}

int CBoxManager::GetBoxes(uint32_t filter, int folderCheck, std::vector<CBox>& out) const {
    // An unknown filter returns 1 and appends nothing; out is never cleared, only appended to.
    if (filter != BOX_ALL && filter != BOX_OPEN && filter != BOX_CLOSED)
        return 1;
    for (pugi::xml_node e = m_doc.first_child(); e; e = e.next_sibling()) {
        if (e.type() != pugi::node_element)
            continue;
        const bool open = StoreValues::ReadFlag(e.attribute("open"));
        if ((filter == BOX_OPEN && !open) || (filter == BOX_CLOSED && open))
            continue;
        const std::string name = e.attribute("name").value();
        if (folderCheck && !FolderExists(BoxFolder(name)))
            continue;
        out.emplace_back(name, open ? 1 : 0);
    }
    return 1;
}

// The change is published at once; when the save fails it exists in memory only.
int CBoxManager::SaveAndPublish() {
    Publish();
    const uint32_t code = StoreFile::Save(m_strPath, m_doc);
    if (code != 0) {
        TROV_LOG_ERROR("box file \"%s\" not saved (%s)", m_strPath.c_str(),
                       TrovUtil::Fs::CodeText(code).c_str());
        return 0;
    }
    return 1;
}

// GetBoxes runs with folderCheck 0, so a box whose folder vanished stays in every snapshot until
// Correct drops it.
void CBoxManager::Publish() {
    BoxList all, open;
    NameList names;
    GetBoxes(BOX_ALL, 0, all);
    for (const CBox& box : all) {
        if (!box.IsOpen())
            continue;
        open.push_back(box);
        names.push_back(box.GetName());
    }
    m_all.Publish(std::move(all));
    m_open.Publish(std::move(open));
    m_openNames.Publish(std::move(names));
}

}  // namespace TrovCore
