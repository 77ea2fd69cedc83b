// What lets a copy continue from the part file of an interrupted copy of the same file
// (`cp --continue`, the conflict question's Continue). The copy job writes, into the file
// "CopyResume" of the home folder, a line when it creates the part file of a file of several
// blocks (where it is, its final name, its source with size and write time) and a line for
// every block of it that arrived. A copy of the same source to the same final name finds its
// part file there with the blocks that are whole; a source whose size or write time changed
// starts over.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace TrovApp {

struct ResumeSource {
    std::string ip;
    std::string path;
    uint64_t size = 0;
    uint64_t writeTime = 0;
};

struct ResumePoint {
    bool found = false;
    std::string part;           // the part file on the destination
    ResumeSource source;        // its source as it was
    std::set<uint64_t> blocks;  // the indexes of the blocks that arrived
};

// The records of a home folder ("CopyResume" in it; empty for no home).
std::string ResumeRecordsIn(const std::string& home);

void RecordResumeFile(const std::string& records, const std::string& destIp,
                      const std::string& part, const std::string& finalPath,
                      const ResumeSource& source);
void RecordResumeBlock(const std::string& records, const std::string& destIp,
                       const std::string& part, uint64_t index);

// The latest part file recorded for a copy of sourceIp:sourcePath to destIp:finalPath.
ResumePoint FindResumePoint(const std::string& records, const std::string& destIp,
                            const std::string& finalPath, const std::string& sourceIp,
                            const std::string& sourcePath);

// Drops the records older than maxAgeSeconds (their part files are cleared by then).
void TrimResumeRecords(const std::string& records, int64_t maxAgeSeconds);

}  // namespace TrovApp
