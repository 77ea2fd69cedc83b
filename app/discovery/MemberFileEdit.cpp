// Reading and changing the member file of the fixed set-up.
#include "app/discovery/MemberFileEdit.h"

#include <arpa/inet.h>
#include <errno.h>
#include <sys/stat.h>

#include <pugixml.hpp>
#include <sstream>

#include "util/fs/AtomicFile.h"
#include "util/log/Logger.h"

namespace TrovApp {

namespace {

// Outcome of LoadFile: Missing only when stat fails with ENOENT; any other stat failure, or a
// parse failure, is Bad.
enum class Load { Loaded, Missing, Bad };

// Stats the file first so that a missing file can be told apart from an unreadable one. On Missing
// the caller goes on with an empty document, so the first add creates the file.
Load LoadFile(const std::string& path, pugi::xml_document& doc) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? Load::Missing : Load::Bad;
    // No DTD and no external entity is expanded; comments are kept for the save.
    constexpr unsigned kParse =
        pugi::parse_default | pugi::parse_declaration | pugi::parse_comments;
    if (!doc.load_file(path.c_str(), kParse)) {
        TROV_LOG_ERROR("the member file %s cannot be parsed; left as it is", path.c_str());
        return Load::Bad;
    }
    return Load::Loaded;
}

MemberEdit Save(const std::string& path, pugi::xml_document& doc) {
    // Adds a version 1.0 XML declaration when the document does not start with one, as with a
    // document that began empty.
    if (!doc.first_child() || doc.first_child().type() != pugi::node_declaration) {
        pugi::xml_node decl = doc.prepend_child(pugi::node_declaration);
        decl.append_attribute("version") = "1.0";
    }
    std::ostringstream text;
    doc.save(text, "\t", pugi::format_default, pugi::encoding_utf8);
    // Writes the tab-indented UTF-8 text through WriteFileAtomic with mode 0644. A nonzero code
    // returns SaveFailed.
    const uint32_t rc = TrovUtil::Fs::WriteFileAtomic(path, text.str(), 0644);
    if (rc != 0) {
        TROV_LOG_ERROR("the member file %s could not be saved (error %u)", path.c_str(), rc);
        return MemberEdit::SaveFailed;
    }
    return MemberEdit::Done;
}

}  // namespace

bool IsMemberAddress(const std::string& text) {
    in_addr a{};
    if (text.size() > 15 || ::inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    const uint32_t v = ntohl(a.s_addr);
    if (v == 0 || v == 0xFFFFFFFFu)
        return false;                    // "this host", the limited broadcast
    return (v >> 28) != 0xE;             // multicast 224.0.0.0/4
}

bool ReadMemberAddresses(const std::string& path, std::vector<std::string>& ips) {
    pugi::xml_document doc;
    switch (LoadFile(path, doc)) {
        case Load::Missing:
            return true;
        case Load::Bad:
            return false;
        case Load::Loaded:
            break;
    }
    // Only top-level elements count, so comments and the declaration are skipped. An element
    // without "ip" adds an empty string.
    for (pugi::xml_node node : doc.children()) {
        if (node.type() == pugi::node_element)
            ips.push_back(node.attribute("ip").value());
    }
    return true;
}

MemberEdit AddMemberAddress(const std::string& path, const std::string& ip) {
    if (!IsMemberAddress(ip))
        return MemberEdit::BadAddress;
    pugi::xml_document doc;
    if (LoadFile(path, doc) == Load::Bad)
        return MemberEdit::Unreadable;
    // The duplicate check is an exact text comparison against each element's "ip".
    for (pugi::xml_node node : doc.children()) {
        if (node.type() == pugi::node_element && ip == node.attribute("ip").value())
            return MemberEdit::Unchanged;
    }
    // The new member goes after every existing top-level node.
    doc.append_child("Member").append_attribute("ip") = ip.c_str();
    const MemberEdit r = Save(path, doc);
    if (r == MemberEdit::Done)
        TROV_LOG_INFO("member %s added to %s", ip.c_str(), path.c_str());
    return r;
}

// No address check is made, so any text equal to an "ip" attribute can be removed.
MemberEdit RemoveMemberAddress(const std::string& path, const std::string& ip) {
    pugi::xml_document doc;
    const Load loaded = LoadFile(path, doc);
    if (loaded == Load::Bad)
        return MemberEdit::Unreadable;
    bool removed = false;
    // The next sibling is taken before remove_child, so the walk goes on after a removal. Every
    // matching element goes, duplicates included.
    for (pugi::xml_node node = doc.first_child(); node;) {
        pugi::xml_node next = node.next_sibling();
        if (node.type() == pugi::node_element && ip == node.attribute("ip").value()) {
            doc.remove_child(node);
            removed = true;
        }
        node = next;
    }
    // A missing file or an absent address writes nothing.
    if (!removed)
        return MemberEdit::Unchanged;
    const MemberEdit r = Save(path, doc);
    if (r == MemberEdit::Done)
        TROV_LOG_INFO("member %s removed from %s", ip.c_str(), path.c_str());
    return r;
}

const char* MemberEditName(MemberEdit result) {
    switch (result) {
        case MemberEdit::Done:
            return "done";
        case MemberEdit::Unchanged:
            return "unchanged";
        case MemberEdit::BadAddress:
            return "bad address";
        case MemberEdit::Unreadable:
            return "unreadable";
        case MemberEdit::SaveFailed:
            return "save failed";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

}  // namespace TrovApp
