// TrovCore::CBox (see Box.h).
#include "core/store/Box.h"

#include <utility>

namespace TrovCore {

CBox::CBox(std::string name, int open) : m_strName(std::move(name)), m_nOpen(open) {}

}  // namespace TrovCore
