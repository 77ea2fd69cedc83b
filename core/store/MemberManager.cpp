// TrovCore::CMemberManager (see MemberManager.h). Member elements carry their attributes
// in a fixed order; the list stays in ascending order of (soft type, signal level, name
// bytes, id code units) as members are added, and an update never moves an element.
#include "core/store/MemberManager.h"

#include <cstring>
#include <mutex>

#include "core/context/CoreContext.h"
#include "core/store/StoreFile.h"
#include "core/store/StoreValues.h"
#include "util/log/Logger.h"
#include "util/text/Utf.h"

namespace TrovCore {

namespace {

// Name of each element that InsertMemberElement creates in the member list.
constexpr const char* kMemberElement = "member";
// Name of the elements of the display list; each carries only an "id" attribute.
constexpr const char* kDispElement = "disp_member_id";

// Attribute names in the order every member element carries them.
constexpr const char* kAttrNames[] = {"id",
                                      "ip",
                                      "name",
                                      "online",
                                      "soft_type",
                                      "disk_total_size",
                                      "disk_free_size",
                                      "signal_scale",
                                      "tab_color",
                                      "data_recv_path",
                                      "trov_drive_path"};

// The eleven values of a member as text, in the order of kAttrNames.
std::vector<std::string> ValuesOf(const CMember& m) {
    // AddMember pairs values[i] with kAttrNames[i], so this list and kAttrNames must keep the same
    // length and order; numbers are written in decimal, e.g. a free size of 5000000000 as
    // "5000000000".
    return {m.GetID(),
            m.GetIP(),
            m.GetName(),
            std::to_string(m.GetOnlineStatus()),
            std::to_string(m.GetSoftType()),
            std::to_string(m.GetDiskTotalSize()),
            std::to_string(m.GetDiskFreeSize()),
            std::to_string(m.GetSignalScale()),
            std::to_string(m.GetTabColorIndex()),
            m.GetDataRecvPath(),
            m.GetTrovDrivePath()};
}

CMember MemberFromElement(const pugi::xml_node& e) {
    using namespace StoreValues;
    // Reads the attributes back by name in constructor order; whatever the stored online text, the
    // status comes back only as 1 or 0 through ReadFlag.
    return CMember(
        ReadText(e.attribute("id")), ReadText(e.attribute("ip")), ReadText(e.attribute("name")),
        ReadFlag(e.attribute("online")) ? 1 : 0, ReadUInt32(e.attribute("soft_type")),
        ReadUInt64(e.attribute("disk_total_size")), ReadUInt64(e.attribute("disk_free_size")),
        ReadUInt32(e.attribute("signal_scale")), ReadInt(e.attribute("tab_color")),
        ReadText(e.attribute("data_recv_path")), ReadText(e.attribute("trov_drive_path")));
}

// Raw byte order: memcmp compares unsigned bytes, and on a common prefix the shorter string sorts
// first, e.g. "Ab" before "Abc", and "é" (lead byte 0xC3) after "z" (0x7A).
int CompareBytes(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    // The call is skipped when either string is empty; the length test below then decides.
    const int c = n ? std::memcmp(a.data(), b.data(), n) : 0;  // unsigned bytes
    if (c != 0)
        return c;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Orders ids by UTF-16 code units, which differs from UTF-8 byte order above U+FFFF: U+1F600
// (units D83D DE00) sorts before U+FFFD here, though its UTF-8 lead byte F0 sorts after EF.
int CompareUtf16Units(const std::string& a, const std::string& b) {
    std::u16string ua, ub;
    if (!TrovUtil::Utf8ToUtf16(a, ua) || !TrovUtil::Utf8ToUtf16(b, ub)) {
        return CompareBytes(a, b);  // not valid text: byte order is the best order left
    }
    const int c = ua.compare(ub);
    // The sign of compare is folded to -1, 0 or 1.
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// <0 when the element sorts before the member, >0 after, 0 when the keys are equal.
int CompareKey(const pugi::xml_node& e, const CMember& m) {
    using namespace StoreValues;
    // Soft type decides first, then signal level, both as unsigned numbers: an element with soft
    // type 1 and signal 5 against a member with soft type 1 and signal 3 returns 1, so the element
    // sorts after it.
    const uint32_t soft = ReadUInt32(e.attribute("soft_type"));
    if (soft != m.GetSoftType())
        return soft < m.GetSoftType() ? -1 : 1;
    const uint32_t signal = ReadUInt32(e.attribute("signal_scale"));
    if (signal != m.GetSignalScale())
        return signal < m.GetSignalScale() ? -1 : 1;
    // Names break ties by raw bytes and ids come last by UTF-16 units; two members equal in all
    // four keys give 0.
    const int names = CompareBytes(e.attribute("name").value(), m.GetName());
    if (names != 0)
        return names;
    return CompareUtf16Units(e.attribute("id").value(), m.GetID());
}

}  // namespace

// Returns the store held by CCoreContext::Current(); nothing is cached here.
CMemberManager& CMemberManager::Instance() {
    return CCoreContext::Current().Members();
}

int CMemberManager::Initialize(const std::string& /*path*/) {
    {
        // The member list is reset under the lock because the discovery thread may be using it;
        // the display list below is reset without it, being the GUI thread's alone.
        std::lock_guard<TrovUtil::CSimpleLock> guard(m_lock);
        m_memberDoc.reset();
    }
    m_dispDoc.reset();
    return 1;
}

// Linear scan for the first element with this id; callers hold m_lock. If AddMember(text) left
// duplicate ids, only the first of them is ever found.
pugi::xml_node CMemberManager::GetMemberNode(const std::string& id) const {
    for (pugi::xml_node e = m_memberDoc.first_child(); e; e = e.next_sibling()) {
        if (e.type() == pugi::node_element && id == e.attribute("id").value())
            return e;
    }
    return pugi::xml_node();
}

// The same scan over the display list, without any lock.
pugi::xml_node CMemberManager::GetDispIDNode(const std::string& id) const {
    for (pugi::xml_node e = m_dispDoc.first_child(); e; e = e.next_sibling()) {
        if (e.type() == pugi::node_element && id == e.attribute("id").value())
            return e;
    }
    return pugi::xml_node();
}

// Stops at the first element that sorts strictly after the member, so a new member whose key
// equals existing ones goes after them. Example: soft types 1, 2, 2, 3 and a new soft type 2 give
// the element of type 3.
pugi::xml_node CMemberManager::GetAddPos(const CMember& member) const {
    for (pugi::xml_node e = m_memberDoc.first_child(); e; e = e.next_sibling()) {
        if (e.type() != pugi::node_element)
            continue;
        if (CompareKey(e, member) > 0)
            return e;
    }
    return pugi::xml_node();
}

pugi::xml_node CMemberManager::InsertMemberElement(const CMember& key) {
    const pugi::xml_node pos = GetAddPos(key);
    // A null position means nothing sorts after the key, also on an empty list, so the element
    // goes at the end.
    return pos ? m_memberDoc.insert_child_before(kMemberElement, pos)
               : m_memberDoc.append_child(kMemberElement);
}

int CMemberManager::AddMember(const CMember& member) {
    std::lock_guard<TrovUtil::CSimpleLock> guard(m_lock);
    // A present id ends the call with 0 and leaves the stored member unchanged.
    if (GetMemberNode(member.GetID()))
        return 0;
    pugi::xml_node e = InsertMemberElement(member);
    if (!e) {
        TROV_LOG_ERROR("member \"%s\" not added", member.GetID().c_str());
        return 0;
    }
    const std::vector<std::string> values = ValuesOf(member);
    // Every element written here carries the eleven attributes in kAttrNames order.
    for (size_t i = 0; i < values.size(); ++i) {
        if (!e.append_attribute(kAttrNames[i]).set_value(values[i].c_str()))
            return 0;
    }
    return 1;
}

int CMemberManager::AddMember(const std::string& memberText) {
    // The lock is held across parsing and all insertions, so other threads see the list only after
    // every element is added or the call fails.
    std::lock_guard<TrovUtil::CSimpleLock> guard(m_lock);
    pugi::xml_document parsed;
    if (!StoreFile::Parse(memberText, parsed)) {
        TROV_LOG_ERROR("member text does not parse; nothing added");
        return 0;
    }
    for (pugi::xml_node src = parsed.first_child(); src; src = src.next_sibling()) {
        if (src.type() != pugi::node_element)
            continue;
        // The sort key comes from the values as MemberFromElement reads them, but the attributes
        // below are copied as text, so the element keeps the received text, e.g. an "online" value
        // as written rather than 1 or 0.
        pugi::xml_node e = InsertMemberElement(MemberFromElement(src));
        if (!e)
            return 0;
        for (const char* name : kAttrNames) {
            // An attribute missing from the source is written with an empty value, since pugixml
            // returns "" for a missing attribute.
            if (!e.append_attribute(name).set_value(src.attribute(name).value()))
                return 0;
        }
    }
    return 1;
}

int CMemberManager::AddOrUpdateMember(const CMember& member) {
    std::lock_guard<TrovUtil::CSimpleLock> guard(m_lock);
    pugi::xml_node e = GetMemberNode(member.GetID());
    if (!e) {
        // An unknown id gets a new element at its sorted place, written exactly as
        // AddMember(CMember) would write it.
        e = InsertMemberElement(member);
        if (!e)
            return 0;
        const std::vector<std::string> values = ValuesOf(member);
        for (size_t i = 0; i < values.size(); ++i) {
            if (!e.append_attribute(kAttrNames[i]).set_value(values[i].c_str()))
                return 0;
        }
        return 1;
    }
    // In place: only the attributes the element has; "id" stays.
    const std::vector<std::string> values = ValuesOf(member);
    // Rewriting soft type, signal level or name can leave this element out of key order; GetAddPos
    // then places later members before the first element that sorts after them.
    for (size_t i = 1; i < values.size(); ++i) {
        pugi::xml_attribute attr = e.attribute(kAttrNames[i]);
        if (attr && !attr.set_value(values[i].c_str()))
            return 0;
    }
    return 1;
}

int CMemberManager::AddOrUpdateMember(const std::string& memberText) {
    // Parsed before the lock is taken: the CMember overload takes it.
    pugi::xml_document parsed;
    if (!StoreFile::Parse(memberText, parsed)) {
        TROV_LOG_ERROR("member text does not parse; nothing updated");
        return 0;
    }
    pugi::xml_node src = parsed.first_child();
    // Skips any leading node that is not an element; only the first element is used and later ones
    // are ignored.
    while (src && src.type() != pugi::node_element)
        src = src.next_sibling();
    // Text without any element returns 0 and changes nothing.
    if (!src)
        return 0;
    return AddOrUpdateMember(MemberFromElement(src));
}

int CMemberManager::DeleteMember(const std::string& id) {
    std::lock_guard<TrovUtil::CSimpleLock> guard(m_lock);
    const pugi::xml_node e = GetMemberNode(id);
    // Only the first element with the id is removed.
    if (e && !m_memberDoc.remove_child(e))
        return 0;
    return 1;
}

int CMemberManager::DeleteAllMember() {
    std::lock_guard<TrovUtil::CSimpleLock> guard(m_lock);
    // Removes every child, element or not, until the document is empty.
    while (pugi::xml_node e = m_memberDoc.first_child()) {
        if (!m_memberDoc.remove_child(e))
            return 0;
    }
    return 1;
}

int CMemberManager::GetMember(const std::string& id, CMember& out) {
    std::lock_guard<TrovUtil::CSimpleLock> guard(m_lock);
    const pugi::xml_node e = GetMemberNode(id);
    if (!e)
        return 0;
    // out is overwritten whole, so fields the caller set beforehand are lost.
    out = MemberFromElement(e);
    out.SetID(id);
    return 1;
}

int CMemberManager::GetMembers(uint32_t filter, std::vector<CMember>& out) {
    // An unknown filter returns 1 without appending, so it looks like a filter that matched
    // nobody.
    if (filter != MEMBER_ALL && filter != MEMBER_ONLINE && filter != MEMBER_OFFLINE)
        return 1;
    std::lock_guard<TrovUtil::CSimpleLock> guard(m_lock);
    for (pugi::xml_node e = m_memberDoc.first_child(); e; e = e.next_sibling()) {
        if (e.type() != pugi::node_element)
            continue;
        // The same ReadFlag test that gives MemberFromElement its 1 or 0 decides the filter, so a
        // returned member's status always matches it.
        const bool online = StoreValues::ReadFlag(e.attribute("online"));
        if (filter == MEMBER_ONLINE && !online)
            continue;
        if (filter == MEMBER_OFFLINE && online)
            continue;
        out.push_back(MemberFromElement(e));
    }
    return 1;
}

int CMemberManager::AddDispID(const std::string& id) {
    // No lock: the display list is touched by the GUI thread only.
    if (GetDispIDNode(id))
        return 0;
    // Appended at the end, so GetDispIDs returns ids in the order they were added.
    pugi::xml_node e = m_dispDoc.append_child(kDispElement);
    return e && e.append_attribute("id").set_value(id.c_str()) ? 1 : 0;
}

int CMemberManager::AddDispID(const std::vector<std::string>& ids) {
    for (const auto& id : ids) {
        // Ids before the first present one stay added: with an empty list, {"a","b","a"} adds a
        // and b and then returns 0.
        if (!AddDispID(id))
            return 0;
    }
    return 1;
}

int CMemberManager::RemoveDispID(const std::string& id) {
    // Removes the first matching entry; AddDispID never makes duplicates, so it is the only one.
    const pugi::xml_node e = GetDispIDNode(id);
    if (e && !m_dispDoc.remove_child(e))
        return 0;
    return 1;
}

int CMemberManager::RemoveAllDispIDs() {
    // Removes every child until the display list is empty.
    while (pugi::xml_node e = m_dispDoc.first_child()) {
        if (!m_dispDoc.remove_child(e))
            return 0;
    }
    return 1;
}

int CMemberManager::GetDispIDs(std::vector<std::string>& out) {
    // Appends to out without clearing it, in insertion order.
    for (pugi::xml_node e = m_dispDoc.first_child(); e; e = e.next_sibling()) {
        if (e.type() == pugi::node_element)
            out.emplace_back(e.attribute("id").value());
    }
    return 1;
}

}  // namespace TrovCore
