// TrovCore::CWLanConnInfo: the pass phrase the user entered for one wireless network name.
#pragma once

#include <string>

namespace TrovCore {

class CWLanConnInfo {
public:
    CWLanConnInfo() = default;
    CWLanConnInfo(const CWLanConnInfo&) = default;
    CWLanConnInfo& operator=(const CWLanConnInfo&) = default;

    const std::string& GetSSID() const { return m_strSSID; }
    void SetSSID(const std::string& ssid) { m_strSSID = ssid; }
    const std::string& GetPassword() const { return m_strPassword; }
    void SetPassword(const std::string& password) { m_strPassword = password; }

private:
    std::string m_strSSID;
    std::string m_strPassword;
};

}  // namespace TrovCore
