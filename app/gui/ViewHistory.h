// CViewHistory: the places a member view has shown (folders and searches), with the current
// position. Recording follows the view's rule: the first place is always kept; later ones only
// when asked (a user's visit, not a step back or forward) and when they differ from the last
// entry. A new entry goes to the end, after any entries the user had stepped back over, and
// becomes current, so "A, B, back to A, then C" leaves A, B, C and Back from C shows B.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace TrovGui {

struct ViewPlace {
    std::string folder;  // wire path on the member ("" its top)
    bool search = false;
    std::string query;  // a search's text
    bool operator==(const ViewPlace& o) const {
        return folder == o.folder && search == o.search && query == o.query;
    }
};

class CViewHistory {
public:
    // Records place as the rule above says.
    void Record(const ViewPlace& place, bool remember);
    // Steps back or forward; false (and nothing changes) at either end.
    bool Back(ViewPlace& place);
    bool Forward(ViewPlace& place);
    bool CanGoBack() const { return m_pos > 0; }
    bool CanGoForward() const { return !m_entries.empty() && m_pos + 1 < m_entries.size(); }
    void Clear();
    const std::vector<ViewPlace>& Entries() const { return m_entries; }
    size_t Position() const { return m_pos; }

private:
    std::vector<ViewPlace> m_entries;
    size_t m_pos = 0;
};

}  // namespace TrovGui
