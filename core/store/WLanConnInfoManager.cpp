// TrovCore::CWLanConnInfoManager (see WLanConnInfoManager.h). The file holds top-level
// "wlan_conn_info" elements with the attributes "ssid" and "password", in the order they
// were added. Log lines name the file and the SSID, never a pass phrase.
#include "core/store/WLanConnInfoManager.h"

#include <errno.h>
#include <sys/stat.h>

#include "core/context/CoreContext.h"
#include "core/store/StoreFile.h"
#include "core/store/StoreValues.h"
#include "util/fs/FileAttributes.h"
#include "util/fs/WinError.h"
#include "util/log/Logger.h"
#include "util/misc/WinTypes.h"

namespace TrovCore {

namespace {

constexpr const char* kInfoElement = "wlan_conn_info";

// Owner-only access for a file that holds pass phrases.
void RestrictToOwner(const std::string& path) {
    struct stat st {};
    // lstat keeps a symbolic link from being followed. A missing path or anything other than a
    // regular file is left alone without a log line.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    // The 07777 mask also covers the setuid, setgid and sticky bits: a file at 0644 is changed,
    // while one already at 0600 is not touched.
    if ((st.st_mode & 07777) == CWLanConnInfoManager::kFileMode)
        return;
    // A failure is only logged, and Initialize goes on with the file as it is.
    if (chmod(path.c_str(), CWLanConnInfoManager::kFileMode) != 0) {
        TROV_LOG_ERROR("access of \"%s\" not restricted to its owner (%s)", path.c_str(),
                       TrovUtil::Fs::ErrnoText(errno).c_str());
    }
}

}  // namespace

CWLanConnInfoManager& CWLanConnInfoManager::Instance() {
    return CCoreContext::Current().WLanConnInfo();
}

// The result starts at 1. A loaded or empty file is kept and has its mode tightened, a missing
// file is created empty, running out of memory gives 0, and any other result moves the file aside
// and creates an empty one.
int CWLanConnInfoManager::Initialize(const std::string& path) {
    m_strPath = path;
    m_strMovedAside.clear();
    int result = 1;
    switch (StoreFile::Load(path, m_doc)) {
        case StoreFile::LoadResult::Ok:
        case StoreFile::LoadResult::Empty:
            RestrictToOwner(path);
            break;
        case StoreFile::LoadResult::NotFound:
            result = CreateDefaultFile();
            break;
        case StoreFile::LoadResult::OutOfMemory:
            TROV_LOG_ERROR("Wi-Fi connection file \"%s\" not loaded: out of memory", path.c_str());
            result = 0;
            break;
        default: {
            std::string aside;
            if (!StoreFile::MoveAside(path, StoreFile::kReadErrorSuffix, aside)) {
                TROV_LOG_ERROR("Wi-Fi connection file \"%s\" is unusable and cannot be kept aside",
                               path.c_str());
                // This early return skips the clearing of the hidden attribute below.
                return 0;
            }
            // The kept copy still holds pass phrases, so it is restricted as well.
            RestrictToOwner(aside);
            m_strMovedAside = aside;
            TROV_LOG_ERROR("Wi-Fi connection file \"%s\" is unusable; kept as \"%s\"", path.c_str(),
                           aside.c_str());
            result = CreateDefaultFile();
            break;
        }
    }
    uint32_t attrs = 0;
    if (TrovUtil::Fs::GetAttributes(path, attrs) == 0 &&
        (attrs & TrovUtil::FILE_ATTRIBUTE_HIDDEN) != 0) {
        TrovUtil::Fs::SetHidden(path, false);
    }
    return result;
}

// Resetting drops anything partly loaded, so the saved file holds no entries.
int CWLanConnInfoManager::CreateDefaultFile() {
    m_doc.reset();
    return Save();
}

int CWLanConnInfoManager::Save() {
    // kFileMode is passed so the written file gets owner-only access.
    const uint32_t code = StoreFile::Save(m_strPath, m_doc, kFileMode);
    if (code != 0) {
        TROV_LOG_ERROR("Wi-Fi connection file \"%s\" not saved (%s)", m_strPath.c_str(),
                       TrovUtil::Fs::CodeText(code).c_str());
        return 0;
    }
    return 1;
}

pugi::xml_node CWLanConnInfoManager::GetInfoNode(const std::string& ssid) const {
    // This is a linear scan where the first match wins. Non-element nodes are skipped, and element
    // names are not checked against kInfoElement.
    for (pugi::xml_node e = m_doc.first_child(); e; e = e.next_sibling()) {
        if (e.type() == pugi::node_element && ssid == e.attribute("ssid").value())
            return e;
    }
    return pugi::xml_node();
}

int CWLanConnInfoManager::GetInfo(CWLanConnInfo& info) const {
    const pugi::xml_node e = GetInfoNode(info.GetSSID());
    if (e)
        info.SetPassword(e.attribute("password").value());
    return 1;
}

// An existing entry has only its password replaced and keeps its position; a new SSID is appended
// at the end. The in-memory change stays even when Save fails.
int CWLanConnInfoManager::AddOrUpdateInfo(const CWLanConnInfo& info) {
    pugi::xml_node e = GetInfoNode(info.GetSSID());
    if (e) {
        if (!StoreValues::SetOrAppend(e, "password", info.GetPassword()))
            return 0;
    } else {
        e = m_doc.append_child(kInfoElement);
        // Both attributes must be set, otherwise 0 is returned without saving.
        if (!e || !e.append_attribute("ssid").set_value(info.GetSSID().c_str()) ||
            !e.append_attribute("password").set_value(info.GetPassword().c_str())) {
            return 0;
        }
    }
    return Save();
}

}  // namespace TrovCore
