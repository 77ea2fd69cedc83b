// Members by address in the fixed set-up: the member file ("Member.xml" in the home folder,
// one top-level element per member with its address in "ip") read, added to and taken from.
// An address must be the dotted IPv4 text of a PC (not 0.0.0.0, a broadcast or a multicast
// address). A change keeps every other element and attribute as it was and replaces the file
// atomically; a file that cannot be parsed is never rewritten (the change is refused and the
// file left for the user). Used by Tools > Members... and "quillora-cli members add|remove".
#pragma once

#include <string>
#include <vector>

namespace TrovApp {

enum class MemberEdit {
    Done,         // added or removed
    Unchanged,    // already there (add) or not there (remove)
    BadAddress,   // not the IPv4 address of a PC
    Unreadable,   // the file exists but cannot be read or parsed: left as it is
    SaveFailed,   // the new file could not be written: the old one stays
};

// True for dotted IPv4 text that names a PC (see above).
bool IsMemberAddress(const std::string& text);

// The addresses of the member file in file order (a missing file: none, true); false when it
// exists but cannot be read or parsed.
bool ReadMemberAddresses(const std::string& path, std::vector<std::string>& ips);

MemberEdit AddMemberAddress(const std::string& path, const std::string& ip);
MemberEdit RemoveMemberAddress(const std::string& path, const std::string& ip);

// A word for logs and the command-line client ("added", "unchanged", ...).
const char* MemberEditName(MemberEdit result);

}  // namespace TrovApp
