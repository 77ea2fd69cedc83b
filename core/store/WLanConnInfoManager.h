// TrovCore::CWLanConnInfoManager: the pass phrases the user entered, per SSID, so the Wi-Fi
// set-up can offer them again. The file holds secrets: it is written with mode 0600 only,
// and no pass phrase is ever logged. Used from the GUI thread.
#pragma once

#include <string>

#include <pugixml.hpp>

#include "core/store/WLanConnInfo.h"

namespace TrovCore {

class CWLanConnInfoManager {
public:
    static constexpr unsigned kFileMode = 0600;

    // The store of the calling thread's member (core/context/CoreContext.h).
    static CWLanConnInfoManager& Instance();
    virtual ~CWLanConnInfoManager() = default;
    CWLanConnInfoManager(const CWLanConnInfoManager&) = delete;
    CWLanConnInfoManager& operator=(const CWLanConnInfoManager&) = delete;

    // Loads the file; a missing one is created empty. An unreadable one is moved aside
    // (owner-only, see GetMovedAsidePath) and replaced by an empty one.
    int Initialize(const std::string& path);
    // Fills the record's password from the entry with its SSID (case-sensitive); leaves it
    // as it was when there is none. Returns 1 in both cases.
    int GetInfo(CWLanConnInfo& info) const;
    // Sets the password of the SSID's entry, or appends an entry; saves.
    int AddOrUpdateInfo(const CWLanConnInfo& info);
    int Correct() { return 1; }
    int Finish() { return 1; }

    const std::string& GetMovedAsidePath() const { return m_strMovedAside; }

protected:
    friend class CCoreContext;
    CWLanConnInfoManager() = default;

    pugi::xml_node GetInfoNode(const std::string& ssid) const;
    int CreateDefaultFile();
    int Save();

private:
    std::string m_strPath;
    std::string m_strMovedAside;
    pugi::xml_document m_doc;
};

}  // namespace TrovCore
