// The resume records of copies: tab-separated lines, each with the time it was written.
//   F <time> <destIp> <part> <final> <sourceIp> <source> <size> <writeTime>
//   B <time> <destIp> <part> <index>
#include "app/fileops/ResumeRecords.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <ctime>
#include <sstream>
#include <vector>

#include "util/fs/AtomicFile.h"
#include "util/fs/UniqueFd.h"
#include "util/log/Logger.h"

namespace TrovApp {

namespace {

// Splits on every tab and keeps empty fields: "a\t\tb" gives "a", "", "b", and a line without a
// tab gives one field.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        out.push_back(
            line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return out;
        start = tab + 1;
    }
}

// A tab or line break inside a field would shift the field split or the line split on reading.
bool Clean(const std::string& text) {
    return text.find_first_of("\t\n") == std::string::npos;
}

// Creates the file (0600) when absent. The exclusive flock makes appends, lookups and trims of all
// processes take turns. A lock that fails returns an invalid fd, which callers treat as no file.
TrovUtil::UniqueFd OpenLocked(const std::string& records, int flags) {
    TrovUtil::UniqueFd fd(::open(records.c_str(), flags | O_CREAT | O_CLOEXEC, 0600));
    if (fd.valid() && ::flock(fd.get(), LOCK_EX) != 0)
        fd.reset();
    return fd;
}

// Empty records means no home folder, so nothing is kept.
void Append(const std::string& records, const std::vector<std::string>& fields) {
    if (records.empty())
        return;
    std::string line;
    for (const std::string& f : fields) {
        if (!Clean(f))
            return;  // a name with a tab or a line break is not recorded (it starts over)
        line += (line.empty() ? "" : "\t") + f;
    }
    line += "\n";
    // With O_APPEND, the line is written in one write at the current end.
    TrovUtil::UniqueFd fd = OpenLocked(records, O_WRONLY | O_APPEND);
    if (!fd.valid() ||
        ::write(fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        TROV_LOG_ERROR("resume records \"%s\" not written", records.c_str());
}

std::string ReadAll(int fd) {
    std::string text;
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    return text;
}

// Seconds since the epoch; TrimResumeRecords compares this field against its age limit.
std::string Now() {
    return std::to_string(static_cast<long long>(::time(nullptr)));
}

}  // namespace

std::string ResumeRecordsIn(const std::string& home) {
    if (home.empty())
        return std::string();
    return home + (home.back() == '/' ? "" : "/") + "CopyResume";
}

void RecordResumeFile(const std::string& records, const std::string& destIp,
                      const std::string& part, const std::string& finalPath,
                      const ResumeSource& source) {
    Append(records, {"F", Now(), destIp, part, finalPath, source.ip, source.path,
                     std::to_string(source.size), std::to_string(source.writeTime)});
}

void RecordResumeBlock(const std::string& records, const std::string& destIp,
                       const std::string& part, uint64_t index) {
    Append(records, {"B", Now(), destIp, part, std::to_string(index)});
}

ResumePoint FindResumePoint(const std::string& records, const std::string& destIp,
                            const std::string& finalPath, const std::string& sourceIp,
                            const std::string& sourcePath) {
    ResumePoint point;
    if (records.empty())
        return point;
    // O_CREAT comes from OpenLocked, so a lookup leaves an empty records file behind when none
    // existed.
    TrovUtil::UniqueFd fd = OpenLocked(records, O_RDONLY);
    if (!fd.valid())
        return point;
    std::istringstream lines(ReadAll(fd.get()));
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> f = Fields(line);
        // An F line matches on all four of destination, final path, source ip and source path. Its
        // part, size and write time go back to the caller unchecked.
        if (f.size() == 9 && f[0] == "F" && f[2] == destIp && f[4] == finalPath &&
            f[5] == sourceIp && f[6] == sourcePath) {
            // Resetting also drops the blocks gathered for an earlier matching F line. So with
            // F(part p1), B 0, F(part p2), B 3, only block 3 of p2 is returned.
            point = ResumePoint{};  // the latest copy counts
            point.found = true;
            point.part = f[3];
            point.source = {f[5], f[6], std::strtoull(f[7].c_str(), nullptr, 10),
                            std::strtoull(f[8].c_str(), nullptr, 10)};
        } else if (point.found && f.size() == 5 && f[0] == "B" && f[2] == destIp &&
                   f[3] == point.part) {
            point.blocks.insert(std::strtoull(f[4].c_str(), nullptr, 10));
        }
    }
    return point;
}

void TrimResumeRecords(const std::string& records, int64_t maxAgeSeconds) {
    // Checked first so that trimming does not create a records file that is absent.
    if (records.empty() || ::access(records.c_str(), F_OK) != 0)
        return;
    TrovUtil::UniqueFd fd = OpenLocked(records, O_RDWR);
    if (!fd.valid())
        return;
    std::istringstream lines(ReadAll(fd.get()));
    // Example: now 1000 and maxAgeSeconds 600 give oldest 400, so a line written at 399 goes and
    // one at 400 stays.
    const long long oldest = static_cast<long long>(::time(nullptr)) - maxAgeSeconds;
    std::string kept;
    bool dropped = false;
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> f = Fields(line);
        // A line with one field or a time that does not parse (strtoll gives 0) is dropped as
        // well.
        if (f.size() >= 2 && std::strtoll(f[1].c_str(), nullptr, 10) >= oldest)
            kept += line + "\n";
        else
            dropped = true;
    }
    // Replaced whole (a kill in the middle keeps the old records); an append waiting for the
    // lock meanwhile may be lost, which only costs its block being sent again.
    if (dropped && TrovUtil::Fs::WriteFileAtomic(records, kept, 0600) != 0)
        TROV_LOG_ERROR("resume records \"%s\" not rewritten", records.c_str());
}

}  // namespace TrovApp
