// The display list kept across starts: the members whose views the user chose in the main
// window's member selection (by member id, with the address and name they last had, so that
// a view can be named before discovery has found its member again). Saved atomically as
// "DisplayList.xml" in the home folder, one "disp_member_id" element per member in the order
// chosen. Over Wi-Fi (one view of another member at a time) only the first counts.
#pragma once

#include <string>
#include <vector>

namespace TrovApp {

struct DisplayedMember {
    std::string id;
    std::string ip;
    std::string name;
    bool operator==(const DisplayedMember&) const = default;
};

// The list file in a home folder.
std::string DisplayListPath(const std::string& home);

// The list as saved (a missing file: empty, true). A file that cannot be parsed is moved
// aside (".damaged" added to its name), logged, and read as empty (false).
bool LoadDisplayList(const std::string& path, std::vector<DisplayedMember>& members);
// Saves the list atomically (an id given twice is kept once); false when it cannot be written.
bool SaveDisplayList(const std::string& path, const std::vector<DisplayedMember>& members);

// The list the mode allows: every member (USB mode, the fixed set-up), or the first (Wi-Fi).
std::vector<DisplayedMember> DisplayListForMode(std::vector<DisplayedMember> members, bool wifi);

}  // namespace TrovApp
