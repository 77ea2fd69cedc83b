// The journal of this PC's local part files and the removal of stale part files.
#include "app/fileops/PartFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include "core/handlers/PartName.h"
#include "util/fs/AtomicFile.h"
#include "util/fs/UniqueFd.h"
#include "util/log/Logger.h"

namespace TrovApp {

namespace {

namespace fs = std::filesystem;

// A process told apart from a later one with the same id: its start time in clock ticks
// since boot (field 22 of /proc/PID/stat). Empty when it does not run.
std::string ProcessStart(long pid) {
    TrovUtil::UniqueFd fd(
        ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return std::string();
    char buf[1024];
    const ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
    if (n <= 0)
        return std::string();
    const std::string text(buf, static_cast<size_t>(n));
    const size_t close = text.rfind(')');  // the command name may hold spaces
    if (close == std::string::npos)
        return std::string();
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && (fields >> field); ++i) {
        if (i == 22)
            return field;
    }
    return std::string();
}

const std::string& OwnIdentity() {
    static const std::string id =
        std::to_string(static_cast<long>(getpid())) + " " + ProcessStart(getpid());
    return id;
}

bool ChangedBefore(const struct stat& st, PartClock::time_point before) {
    const auto mtime = PartClock::time_point(std::chrono::duration_cast<PartClock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    return mtime < before;
}

// Removes path when it is a regular part file last changed before `before`.
bool RemoveIfStale(const std::string& path, PartClock::time_point before) {
    const std::string name = fs::path(path).filename().string();
    struct stat st {};
    if (!TrovCore::IsPartName(name) || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !ChangedBefore(st, before))
        return false;
    if (::unlink(path.c_str()) != 0) {
        TROV_LOG_ERROR("stale part file \"%s\" not removed (errno %d)", path.c_str(), errno);
        return false;
    }
    TROV_LOG_INFO("stale part file \"%s\" removed", path.c_str());
    return true;
}

TrovUtil::UniqueFd OpenLocked(const std::string& journal, int flags) {
    TrovUtil::UniqueFd fd(::open(journal.c_str(), flags | O_CREAT | O_CLOEXEC, 0600));
    if (fd.valid() && ::flock(fd.get(), LOCK_EX) != 0)
        fd.reset();
    return fd;
}

bool WriteAll(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string PartJournalIn(const std::string& home) {
    if (home.empty())
        return std::string();
    return home + (home.back() == '/' ? "" : "/") + "CopyParts";
}

bool RecordLocalPart(const std::string& journal, const std::string& path) {
    if (journal.empty() || path.find('\n') != std::string::npos)
        return false;
    TrovUtil::UniqueFd fd = OpenLocked(journal, O_WRONLY | O_APPEND);
    if (!fd.valid() || !WriteAll(fd.get(), OwnIdentity() + " " + path + "\n")) {
        TROV_LOG_ERROR("part journal \"%s\" not written", journal.c_str());
        return false;
    }
    return true;
}

size_t PruneLocalParts(const std::string& journal, PartClock::time_point before,
                       std::set<std::string>* live) {
    if (journal.empty())
        return 0;
    TrovUtil::UniqueFd fd = OpenLocked(journal, O_RDWR);
    if (!fd.valid()) {
        TROV_LOG_ERROR("part journal \"%s\" not opened", journal.c_str());
        return 0;
    }
    std::string text;
    char buf[65536];
    for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    std::istringstream lines(text);
    std::string kept;
    size_t removed = 0;
    std::set<std::string> seen;
    for (std::string line; std::getline(lines, line);) {
        // "PID START PATH"
        const size_t a = line.find(' ');
        const size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
        if (b == std::string::npos)
            continue;
        const std::string path = line.substr(b + 1);
        const long pid = std::strtol(line.substr(0, a).c_str(), nullptr, 10);
        const bool running = pid > 0 && ProcessStart(pid) == line.substr(a + 1, b - a - 1);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            continue;  // finished or cleared: the entry has done its work
        if (running) {
            if (live != nullptr)
                live->insert(path);
            if (seen.insert(line).second)
                kept += line + "\n";
        } else if (RemoveIfStale(path, before)) {
            ++removed;
        } else if (seen.insert(line).second &&
                   TrovCore::IsPartName(fs::path(path).filename().string())) {
            kept += line + "\n";  // changed since the start: looked at again next time
        }
    }
    // Replaced whole, so that a kill in the middle keeps the old journal. (An entry appended
    // by a process waiting for the lock meanwhile goes to the old file and is lost: that
    // process's part file, should it be killed, is then left to the member's sweep.)
    if (kept != text && TrovUtil::Fs::WriteFileAtomic(journal, kept, 0600) != 0)
        TROV_LOG_ERROR("part journal \"%s\" not rewritten", journal.c_str());
    return removed;
}

size_t RemoveStalePartFiles(const std::string& folder, PartClock::time_point before,
                            const std::set<std::string>& keep, const std::function<bool()>& stop) {
    if (folder.empty())
        return 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    size_t removed = 0;
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (stop && stop())
            break;
        const fs::path& p = it->path();
        if (!TrovCore::IsPartName(p.filename().string()))
            continue;
        const std::string path = p.string();
        if (keep.count(path) == 0 && RemoveIfStale(path, before))
            ++removed;
    }
    return removed;
}

}  // namespace TrovApp
