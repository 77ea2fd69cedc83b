// TrovCore::CBox: one receive box, a folder directly under the shared drive, and whether
// it is open to the other members.
#pragma once

#include <string>

namespace TrovCore {

class CBox {
public:
    CBox() = default;
    CBox(std::string name, int open);
    CBox(const CBox&) = default;
    CBox& operator=(const CBox&) = default;

    const std::string& GetName() const { return m_strName; }
    int IsOpen() const { return m_nOpen; }

private:
    std::string m_strName;
    int m_nOpen = 0;
};

}  // namespace TrovCore
