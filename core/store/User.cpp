// TrovCore::CUser (see User.h).
#include "core/store/User.h"

#include <utility>

namespace TrovCore {

// The strings are taken by value and moved into the members, so callers passing temporaries pay no
// extra copy.
CUser::CUser(std::string id, std::string name, std::string password, int colorIndex)
    : m_strID(std::move(id)),
      m_strName(std::move(name)),
      m_strPassword(std::move(password)),
      m_nColorIndex(colorIndex) {}

}  // namespace TrovCore
