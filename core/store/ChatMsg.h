// TrovCore::CChatMsg: one chat message as the history keeps it: sender id and name, the
// receivers' ids and names (";"-separated, same order), the text, and the send time as a
// FILETIME in decimal text.
#pragma once

#include <string>

namespace TrovCore {

class CChatMsg {
public:
    CChatMsg() = default;
    CChatMsg(const CChatMsg&) = default;
    CChatMsg& operator=(const CChatMsg&) = default;

    // Same object, or all six texts equal.
    bool operator==(const CChatMsg& other) const;
    bool operator!=(const CChatMsg& other) const { return !(*this == other); }

    std::string m_strFromID;
    std::string m_strFromName;
    std::string m_strToID;
    std::string m_strToName;
    std::string m_strText;
    std::string m_strDateTime;
};

}  // namespace TrovCore
