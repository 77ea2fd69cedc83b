// TrovCore::CChatMsg (see ChatMsg.h).
#include "core/store/ChatMsg.h"

namespace TrovCore {

// Compares the six strings exactly, so messages differing only in letter case or spacing count as
// different; the address check just skips the comparisons.
bool CChatMsg::operator==(const CChatMsg& other) const {
    if (this == &other)
        return true;
    return m_strFromID == other.m_strFromID && m_strFromName == other.m_strFromName &&
           m_strToID == other.m_strToID && m_strToName == other.m_strToName &&
           m_strText == other.m_strText && m_strDateTime == other.m_strDateTime;
}

}  // namespace TrovCore
