// The part files of copies (".NAME.quillora-part-XXXXXX", core/handlers/PartName.h) that a
// killed program or a member that went away leaves behind, and how they are cleared.
//
// A member removes, when it starts, every part file of its drive and its receive folder last
// changed before its start. This PC's own local part files (the targets of downloads, which
// may lie anywhere on this PC) are written into a journal in the home folder before they are
// created; a program that starts removes those of the journal whose process has ended and
// that were last changed before its start. A part file of a process that still runs is left
// alone by both.
#pragma once

#include <chrono>
#include <functional>
#include <set>
#include <string>

namespace TrovApp {

using PartClock = std::chrono::system_clock;

// The journal of a home folder ("CopyParts" in it; empty for no home).
std::string PartJournalIn(const std::string& home);

// Notes in the journal that this process writes the local part file path. False when the
// journal cannot be written (the copy goes on; a kill would leave that part file behind).
bool RecordLocalPart(const std::string& journal, const std::string& path);

// Removes the part files the journal names whose process has ended and that were last
// changed before `before`; rewrites the journal with the entries still of use. The paths of
// part files of processes still running go to live. Returns how many were removed.
size_t PruneLocalParts(const std::string& journal, PartClock::time_point before,
                       std::set<std::string>* live = nullptr);

// Removes the part files below folder (all depths, links not followed) last changed before
// `before`, except those named in keep. stop ends the walk early. Returns how many went.
size_t RemoveStalePartFiles(const std::string& folder, PartClock::time_point before,
                            const std::set<std::string>& keep,
                            const std::function<bool()>& stop = {});

}  // namespace TrovApp
