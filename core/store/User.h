// TrovCore::CUser: the person using this PC as the other members know them: this PC's
// member id, the user name, the (always empty) password and the colour index 0 to 7.
#pragma once

#include <string>

namespace TrovCore {

class CUser {
public:
    CUser() = default;
    CUser(std::string id, std::string name, std::string password, int colorIndex);
    CUser(const CUser&) = default;
    CUser& operator=(const CUser&) = default;

    const std::string& GetID() const { return m_strID; }
    const std::string& GetName() const { return m_strName; }
    const std::string& GetPassword() const { return m_strPassword; }
    int GetColorIndex() const { return m_nColorIndex; }

private:
    std::string m_strID;
    std::string m_strName;
    std::string m_strPassword;
    int m_nColorIndex = 0;
};

}  // namespace TrovCore
