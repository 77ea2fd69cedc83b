// Escaping text for XML: the one routine every XML text we build goes through (the peer
// server's list, search, member and create texts; the simulators' replies).
#pragma once

#include <string>
#include <string_view>

namespace TrovUtil {

// Appends the text escaped for element content or a quoted attribute value: & < > " ' as
// entities, tab, line feed and carriage return as character references (so attribute-value
// normalisation keeps them). Everything else, non-ASCII included, passes unchanged.
void AppendXmlEscaped(std::string& out, std::string_view utf8);
std::string XmlEscaped(std::string_view utf8);

}  // namespace TrovUtil
