// CMisc account helpers on Linux: the process's user and groups from the user and group
// databases, user and group ids by name, and the folder write probe.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "util/log/Logger.h"
#include "util/misc/Misc.h"

namespace TrovUtil {

namespace {

// Written to the probe file and expected back.
constexpr const char* kProbeMarker = "{E75CBC1E-EDAE-4b22-941F-C0CF4C3DB20C}";
// Probe names tried before giving up (a folder full of numbered files).
constexpr unsigned kMaxProbeNames = 100000;

// Runs a *_r database lookup with a buffer that grows on ERANGE and hands the entry found
// to use() while the buffer lives; false when there is no entry.
template <typename Entry, typename Lookup, typename Use>
bool LookUp(Lookup lookup, Use use) {
    Entry entry;
    std::vector<char> buffer(4096);
    for (;;) {
        Entry* result = nullptr;
        // The strings of entry point into buffer, so the buffer must not be resized between this
        // call and use().
        const int rc = lookup(&entry, buffer.data(), buffer.size(), &result);
        // Growth is 4096, 8192, … up to 1 MiB. An ERANGE at that size returns false, as a missing
        // entry does.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // rc 0 with a null result is "no such entry". Errors are not told apart from it.
        if (rc != 0 || result == nullptr) return false;
        use(entry);
        return true;
    }
}

bool UserByName(const std::string& name, uid_t& uid, gid_t& gid) {
    // uid and gid are written only when the user exists. The caller's variables stay untouched
    // otherwise.
    return LookUp<struct passwd>(
        [&](struct passwd* e, char* b, size_t n, struct passwd** r) {
            return getpwnam_r(name.c_str(), e, b, n, r);
        },
        [&](const struct passwd& pw) {
            uid = pw.pw_uid;
            gid = pw.pw_gid;
        });
}

bool UserNameOf(uid_t uid, std::string& name) {
    return LookUp<struct passwd>(
        [&](struct passwd* e, char* b, size_t n, struct passwd** r) {
            return getpwuid_r(uid, e, b, n, r);
        },
        [&](const struct passwd& pw) { name = pw.pw_name; });
}

bool GroupNameOf(gid_t gid, std::string& name) {
    return LookUp<struct group>(
        [&](struct group* e, char* b, size_t n, struct group** r) {
            return getgrgid_r(gid, e, b, n, r);
        },
        [&](const struct group& gr) { name = gr.gr_name; });
}

bool GroupByName(const std::string& name, gid_t& gid) {
    return LookUp<struct group>(
        [&](struct group* e, char* b, size_t n, struct group** r) {
            return getgrnam_r(name.c_str(), e, b, n, r);
        },
        [&](const struct group& gr) { gid = gr.gr_gid; });
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // Short writes continue from where they stopped. An EINTR retries the same call. A return
        // of 0 counts as failure, so the loop cannot spin.
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The first line of the file (at most 4 KiB read), spaces trimmed at both ends.
bool ReadFirstLine(const std::string& path, std::string& line) {
    // O_NOFOLLOW makes open fail when the last component is a symbolic link, so the probe never
    // reads through a link.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[4096];
    ssize_t n;
    do {
        // One read only. A first line longer than 4096 bytes is cut, and an empty file gives an
        // empty line with true.
        n = read(fd, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n < 0) return false;
    line.assign(buf, static_cast<size_t>(n));
    const size_t eol = line.find_first_of("\r\n");
    if (eol != std::string::npos) line.resize(eol);
    // Only spaces are trimmed, not tabs.
    const size_t first = line.find_first_not_of(' ');
    const size_t last = line.find_last_not_of(' ');
    line = first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
    return true;
}

}  // namespace

int CMisc::GetProcessAccount(ProcessAccount& account) {
    // With size 0, getgroups returns the number of supplementary groups without filling anything.
    const int count = getgroups(0, nullptr);
    if (count < 0) {
        TROV_LOG_ERROR("getgroups failed: %s", strerror(errno));
        return 0;
    }
    std::vector<gid_t> gids(static_cast<size_t>(count));
    // The list can change between the two calls. If it grew, this call fails and is reported. If
    // it shrank, only the got entries are kept below.
    const int got = count > 0 ? getgroups(count, gids.data()) : 0;
    if (got < 0) {
        TROV_LOG_ERROR("getgroups failed: %s", strerror(errno));
        return 0;
    }
    account.uid = getuid();
    account.gid = getgid();
    account.groups.assign(gids.begin(), gids.begin() + got);
    return 1;
}

int CMisc::GetWinLogonUserName(std::string& name) {
    if (!UserNameOf(getuid(), name)) {
        TROV_LOG_ERROR("the user %u has no name in the user database",
                       static_cast<unsigned>(getuid()));
        return 0;
    }
    return 1;
}

// Returns 1 even for an unknown user or unreadable groups; those cases only log. Names are
// appended to groups, which is not cleared first.
int CMisc::GetWinUserGroups(const std::string& user, std::vector<std::string>& groups) {
    uid_t uid;
    gid_t primary;
    if (!UserByName(user, uid, primary)) {
        TROV_LOG_ERROR("unknown user \"%s\"; no groups read", user.c_str());
        return 1;
    }
    std::vector<gid_t> gids(32);
    for (;;) {
        int count = static_cast<int>(gids.size());
        // When the array is too small, getgrouplist returns -1 and sets count to the size needed.
        // With 32 slots and 40 groups, the first call gives count 40, the array grows to 40 and
        // the second call succeeds.
        if (getgrouplist(user.c_str(), primary, gids.data(), &count) >= 0) {
            gids.resize(static_cast<size_t>(count));
            break;
        }
        // A count that did not grow, or one above 65536, stops the loop, so it cannot retry
        // forever.
        if (count <= static_cast<int>(gids.size()) || count > 65536) {
            TROV_LOG_ERROR("cannot read the groups of \"%s\"", user.c_str());
            return 1;
        }
        gids.resize(static_cast<size_t>(count));
    }
    // Groups without a name are logged and skipped, so groups can hold fewer names than gids.
    for (gid_t gid : gids) {
        std::string name;
        if (GroupNameOf(gid, name))
            groups.push_back(name);
        else
            TROV_LOG_ERROR("group %u of \"%s\" has no name", static_cast<unsigned>(gid),
                           user.c_str());
    }
    return 1;
}

int CMisc::GetUserId(const std::string& name, uint32_t& uid) {
    uid_t u;
    gid_t g;
    // The primary group found by the lookup is not used. uid is untouched on failure.
    if (!UserByName(name, u, g)) {
        TROV_LOG_ERROR("unknown user \"%s\"", name.c_str());
        return 0;
    }
    uid = u;
    return 1;
}

int CMisc::GetGroupId(const std::string& name, uint32_t& gid) {
    gid_t g;
    if (!GroupByName(name, g)) {
        TROV_LOG_ERROR("unknown group \"%s\"", name.c_str());
        return 0;
    }
    gid = g;
    return 1;
}

// Returns 1 only when a new file can be created in the folder, written, closed, read back with the
// marker and removed. Missing, empty and non-directory paths give 0.
int CMisc::HaveDirWrittenRight(const std::string& folder) {
    struct stat st;
    if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    const std::string base = folder.back() == '/' ? folder : folder + "/";

    // The first free number; O_EXCL with O_NOFOLLOW never opens an existing entry, a link
    // included, so a name taken meanwhile just moves the probe on.
    for (unsigned n = 0; n < kMaxProbeNames; ++n) {
        // Probe names are "0", "1", …. If "0" and "1" exist, the file made is "2".
        const std::string probe = base + std::to_string(n);
        const int fd =
            open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return 0;  // no right to create (EACCES, EROFS, ...)
        }
        const bool written = WriteAll(fd, std::string(kProbeMarker) + "\n");
        // The result of close is checked too, since some file systems report write errors only at
        // close.
        const bool closed = close(fd) == 0;
        std::string line;
        // ReadFirstLine stops at the newline written above, so the line is compared with the
        // marker alone.
        const bool readBack = written && closed && ReadFirstLine(probe, line) &&
                              line == kProbeMarker;
        // A probe that cannot be removed gives 0 even when it was read back, and the file stays in
        // the folder.
        if (unlink(probe.c_str()) != 0) {
            TROV_LOG_ERROR("cannot remove the probe file %s: %s", probe.c_str(),
                           strerror(errno));
            return 0;
        }
        return readBack ? 1 : 0;
    }
    TROV_LOG_ERROR("no free probe name in %s", folder.c_str());
    return 0;
}

}  // namespace TrovUtil
