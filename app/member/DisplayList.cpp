// Loading and saving the display list.
#include "app/member/DisplayList.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>

#include <pugixml.hpp>
#include <set>
#include <sstream>

#include "util/fs/AtomicFile.h"
#include "util/log/Logger.h"

namespace TrovApp {

std::string DisplayListPath(const std::string& home) {
    // Both "/home/u" and "/home/u/" give "/home/u/DisplayList.xml"; an empty home gives
    // "/DisplayList.xml".
    return (!home.empty() && home.back() == '/' ? home : home + "/") + "DisplayList.xml";
}

bool LoadDisplayList(const std::string& path, std::vector<DisplayedMember>& members) {
    struct stat st {};
    // Only a missing file counts as an empty list; a stat failing for another reason falls through
    // to the parse.
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT)
        return true;
    pugi::xml_document doc;
    if (!doc.load_file(path.c_str())) {
        const std::string aside = path + ".damaged";
        // With the file renamed aside, the next start finds no file and begins with an empty list
        // instead of failing on the same file again.
        if (::rename(path.c_str(), aside.c_str()) == 0)
            TROV_LOG_ERROR("the display list %s cannot be read; kept aside as %s", path.c_str(),
                           aside.c_str());
        else
            TROV_LOG_ERROR("the display list %s cannot be read", path.c_str());
        return false;
    }
    // The elements are read as direct children of the document, as SaveDisplayList writes them
    // (there is no root element); missing ip or name attributes read as "", and entries without an
    // id are dropped.
    for (pugi::xml_node node : doc.children("disp_member_id")) {
        DisplayedMember m{node.attribute("id").value(), node.attribute("ip").value(),
                          node.attribute("name").value()};
        if (!m.id.empty())
            members.push_back(std::move(m));
    }
    return true;
}

bool SaveDisplayList(const std::string& path, const std::vector<DisplayedMember>& members) {
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    std::set<std::string> seen;
    for (const DisplayedMember& m : members) {
        // The first occurrence of an id wins; later duplicates and empty ids are skipped, so
        // loading the saved file gives back the list without them.
        if (m.id.empty() || !seen.insert(m.id).second)
            continue;
        pugi::xml_node node = doc.append_child("disp_member_id");
        node.append_attribute("id") = m.id.c_str();
        node.append_attribute("ip") = m.ip.c_str();
        node.append_attribute("name") = m.name.c_str();
    }
    std::ostringstream text;
    doc.save(text, "\t", pugi::format_default, pugi::encoding_utf8);
    const uint32_t rc = TrovUtil::Fs::WriteFileAtomic(path, text.str(), 0644);
    // WriteFileAtomic returns 0 on success; any other value is logged and turns into false.
    if (rc != 0)
        TROV_LOG_ERROR("the display list %s could not be saved (error %u)", path.c_str(), rc);
    return rc == 0;
}

std::vector<DisplayedMember> DisplayListForMode(std::vector<DisplayedMember> members, bool wifi) {
    // Over Wi-Fi a list of three members becomes its first member only; an empty list or a single
    // member is returned unchanged.
    if (wifi && members.size() > 1)
        members.resize(1);
    return members;
}

}  // namespace TrovApp
