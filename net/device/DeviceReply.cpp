// Reading the device's XML replies.
#include "net/device/DeviceReply.h"

#include <cstring>

#include "util/misc/Misc.h"

namespace TrovNet::DeviceReply {

bool Parse(const std::string& text, pugi::xml_document& doc) {
    // parse_default leaves the document type declaration out, and pugixml expands only the
    // predefined and numeric entities: nothing is fetched or substituted from a DTD.
    const unsigned options = pugi::parse_default & ~pugi::parse_doctype;
    return doc.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8).status ==
           pugi::status_ok;
}

bool StatusOk(pugi::xml_node element) {
    return element && std::strcmp(element.child("status").text().get(), "0") == 0;
}

std::string Text(pugi::xml_node parent, const char* name) {
    return parent.child(name).text().get();
}

unsigned Number(pugi::xml_node parent, const char* name) {
    return static_cast<unsigned>(TrovUtil::CMisc::StringToUInt64(Text(parent, name), 10));
}

pugi::xml_node Response(int postResult, const std::string& text, pugi::xml_document& doc) {
    if (postResult != 0 || !Parse(text, doc))
        return {};
    pugi::xml_node response = doc.child("response");
    return StatusOk(response) ? response : pugi::xml_node();
}

}  // namespace TrovNet::DeviceReply
