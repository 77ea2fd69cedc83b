// Reading a member text (the XML a member's server returns to the member query) into a
// TrovCore::CMember, as the member store reads one: the first top-level element's attributes,
// a missing one as empty text, zero or false.
#pragma once

#include <string>

#include "core/store/Member.h"

namespace TrovApp {

// False when the text does not parse or has no element.
bool ReadMemberText(const std::string& text, TrovCore::CMember& out);

}  // namespace TrovApp
