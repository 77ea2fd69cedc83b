// The work folder of a disk format: a fresh folder below the application's home folder
// (which the companion daemon accepts as a program folder), holding what the daemon writes
// onto the new file system, made by the stores' own code exactly as on a drive:
//   "Quillora System/Box.xml"             the default box (named by text 10231), open
//   "Quillora System/BoxOrder.quillora"   an empty box order
//   "<default box>/"                      the default box's folder
//   "_RECVBOX/"                           the receive folder
// Entries the stores or this code mark hidden are listed in their folder's ".hidden" file
// (the convention on file systems without a hidden attribute); the daemon gives them the FAT
// hidden attribute. The daemon also reports through the folder's file "status".
#pragma once

#include <string>
#include <vector>

namespace TrovApp {

// Makes a fresh folder "format-XXXXXX" below parent (created when missing, mode 0700) and
// gives its resolved path; empty text or why not.
std::string MakeFormatWorkFolder(const std::string& parent, std::string& folder);
// Writes the skeleton into the folder; empty text or why not. Uses stores of a private
// member context, so the running member's stores are not touched.
std::string BuildFormatSkeleton(const std::string& folder, const std::string& defaultBoxName);
// Removes the folder and everything in it (links are removed, not followed).
void RemoveFormatWorkFolder(const std::string& folder);

// The states of the daemon's status file, one a line, in order; the last is the current one.
std::vector<std::string> ParseFormatStatus(const std::string& text);

}  // namespace TrovApp
