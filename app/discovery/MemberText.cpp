// Member text into CMember: the attribute names of the member store, numbers as unsigned or
// signed decimal, "online" true when its first character is 1, t, T, y or Y.
#include "app/discovery/MemberText.h"

#include <pugixml.hpp>

namespace TrovApp {

bool ReadMemberText(const std::string& text, TrovCore::CMember& out) {
    pugi::xml_document doc;
    // The default options expand no DTD and no external entity.
    if (!doc.load_buffer(text.data(), text.size()))
        return false;
    pugi::xml_node node = doc.first_child();
    while (node && node.type() != pugi::node_element)
        node = node.next_sibling();
    if (!node)
        return false;
    const char first = node.attribute("online").value()[0];
    const bool online = first == '1' || first == 't' || first == 'T' || first == 'y' || first == 'Y';
    out = TrovCore::CMember(node.attribute("id").value(), node.attribute("ip").value(),
                            node.attribute("name").value(), online ? 1 : 0,
                            node.attribute("soft_type").as_uint(),
                            node.attribute("disk_total_size").as_ullong(),
                            node.attribute("disk_free_size").as_ullong(),
                            node.attribute("signal_scale").as_uint(),
                            node.attribute("tab_color").as_int(),
                            node.attribute("data_recv_path").value(),
                            node.attribute("trov_drive_path").value());
    return true;
}

}  // namespace TrovApp
