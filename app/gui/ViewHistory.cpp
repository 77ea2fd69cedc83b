// The member view's history of places.
#include "app/gui/ViewHistory.h"

namespace TrovGui {

void CViewHistory::Record(const ViewPlace& place, bool remember) {
    if (m_entries.empty()) {
        m_entries.push_back(place);
        m_pos = 0;
        return;
    }
    if (!remember)
        return;
    // A folder is compared by its path (exact text); a search by its folder and text.
    const ViewPlace& last = m_entries.back();
    const bool same = place.search || last.search ? place == last : place.folder == last.folder;
    if (!same)
        m_entries.push_back(place);
    // The place shown is the last entry (also when it was there already).
    m_pos = m_entries.size() - 1;
}

bool CViewHistory::Back(ViewPlace& place) {
    if (!CanGoBack())
        return false;
    place = m_entries[--m_pos];
    return true;
}

bool CViewHistory::Forward(ViewPlace& place) {
    if (!CanGoForward())
        return false;
    place = m_entries[++m_pos];
    return true;
}

void CViewHistory::Clear() {
    m_entries.clear();
    m_pos = 0;
}

}  // namespace TrovGui
