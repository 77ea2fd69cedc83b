// TrovCore::CMemberManager: the list of the other PCs that discovery found, kept in memory
// only, ordered by (soft type, signal level, name, id), plus the list of member ids the user
// chose to display. The discovery thread and the GUI thread share the member list under one
// lock; the display list belongs to the GUI thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "core/store/Member.h"
#include "util/sync/SimpleLock.h"

namespace TrovCore {

class CMemberManager {
public:
    // Filters of GetMembers.
    enum : uint32_t { MEMBER_ALL = 1, MEMBER_ONLINE = 2, MEMBER_OFFLINE = 3 };

    // The store of the calling thread's member (core/context/CoreContext.h).
    static CMemberManager& Instance();
    virtual ~CMemberManager() = default;
    CMemberManager(const CMemberManager&) = delete;
    CMemberManager& operator=(const CMemberManager&) = delete;

    // Empties both lists (the path is not used). Returns 1.
    int Initialize(const std::string& path);
    int Update() { return 1; }
    int Correct() { return 1; }
    int Finish() { return 1; }

    // Adds the member unless its id is present (then 0).
    int AddMember(const CMember& member);
    // Adds every top-level element of a member text, without checking for existing ids.
    // 0 when the text does not parse.
    int AddMember(const std::string& memberText);
    // Updates the member with the same id in place, or adds it.
    int AddOrUpdateMember(const CMember& member);
    // The same for the first top-level element of a member text.
    int AddOrUpdateMember(const std::string& memberText);
    int DeleteMember(const std::string& id);  // 1 also when there is none
    int DeleteAllMember();
    // 0 (and out untouched) when there is no member with that id.
    int GetMember(const std::string& id, CMember& out);
    // Appends the members that pass the filter, in list order.
    int GetMembers(uint32_t filter, std::vector<CMember>& out);
    int GetAllMembers(std::vector<CMember>& out) { return GetMembers(MEMBER_ALL, out); }
    int GetOnlineMembers(std::vector<CMember>& out) { return GetMembers(MEMBER_ONLINE, out); }
    int GetOfflineMembers(std::vector<CMember>& out) { return GetMembers(MEMBER_OFFLINE, out); }

    // Display list (GUI thread only).
    int AddDispID(const std::string& id);                // 0 when present
    int AddDispID(const std::vector<std::string>& ids);  // stops with 0 at a present id
    int RemoveDispID(const std::string& id);             // 1 also when there is none
    int RemoveAllDispIDs();
    int GetDispIDs(std::vector<std::string>& out);

private:
    friend class CCoreContext;
    CMemberManager() = default;

    pugi::xml_node GetMemberNode(const std::string& id) const;
    pugi::xml_node GetDispIDNode(const std::string& id) const;
    // The element before which a member with this key goes; null to append.
    pugi::xml_node GetAddPos(const CMember& member) const;
    // Inserts a new "member" element at the place of the sort key (lock held).
    pugi::xml_node InsertMemberElement(const CMember& key);

    std::string m_strPath;
    pugi::xml_document m_memberDoc;
    pugi::xml_document m_dispDoc;
    TrovUtil::CSimpleLock m_lock;
};

}  // namespace TrovCore
