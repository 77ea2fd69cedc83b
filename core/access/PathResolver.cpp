// The request path resolver: lexical normalisation, a link walk, and the reach check.
#include "core/access/PathResolver.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <deque>
#include <vector>

#include "core/protocol/Codes.h"
#include "util/path/WirePath.h"

namespace TrovCore {

namespace {

// This caps the links followed in one canonicalisation, so the 41st link makes it fail.
constexpr int kMaxLinks = 40;

// Empty components are dropped, so "//a///b/" gives {"a", "b"}.
std::vector<std::string> SplitSlash(const std::string& s) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : s) {
        if (c == '/') {
            if (!cur.empty())
                parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        parts.push_back(cur);
    return parts;
}

// No parts give "/", and {"a", "b"} gives "/a/b".
std::string JoinAbsolute(const std::vector<std::string>& parts) {
    if (parts.empty())
        return "/";
    std::string out;
    for (const std::string& p : parts)
        out += "/" + p;
    return out;
}

std::string TrimSlashes(std::string s) {
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

// True when path is root or lies below it; rest gets the part below ("" for root itself).
bool IsBelow(const std::string& path, const std::string& root, std::string& rest) {
    // An empty root contains nothing.
    if (root.empty())
        return false;
    if (path == root) {
        rest.clear();
        return true;
    }
    // Root "/" contains every absolute path except itself, and "/a/b" gives rest "a/b".
    if (root == "/") {
        rest = path.substr(1);
        return path.size() > 1 && path[0] == '/';
    }
    // The '/' test stops a sibling from matching a prefix: root "/srv/d" does not contain
    // "/srv/dx".
    if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
        path[root.size()] == '/') {
        rest = path.substr(root.size() + 1);
        return true;
    }
    return false;
}

}  // namespace

// This works like realpath but tolerates a missing tail. After the first prefix that lstat cannot
// find, later components are appended unchecked, though ".." still pops. A link is replaced by its
// target's components at the queue's front. Tracing "/a/l/x" with l -> "../b": done is [a], and
// then ".." and "b" give [b], so the result is "/b/x".
bool CanonicalizeAllowMissing(const std::string& absolute, std::string& out) {
    std::deque<std::string> todo;
    for (std::string& p : SplitSlash(absolute))
        todo.push_back(std::move(p));
    std::vector<std::string> done;
    int links = 0;
    bool missing = false;
    while (!todo.empty()) {
        std::string c = std::move(todo.front());
        todo.pop_front();
        if (c == ".")
            continue;
        if (c == "..") {
            if (!done.empty())
                done.pop_back();
            continue;
        }
        if (missing) {
            done.push_back(std::move(c));
            continue;
        }
        done.push_back(c);
        std::string cur = JoinAbsolute(done);
        struct stat st {};
        // lstat is used, not stat, so each link along the way is seen and expanded in turn.
        if (::lstat(cur.c_str(), &st) != 0) {
            missing = true;
            continue;
        }
        if (!S_ISLNK(st.st_mode))
            continue;
        done.pop_back();
        if (++links > kMaxLinks)
            return false;
        std::string target(4096, '\0');
        ssize_t n = ::readlink(cur.c_str(), target.data(), target.size());
        // An empty target fails, and so does one that fills the 4096-byte buffer, since it may be
        // truncated.
        if (n <= 0 || static_cast<size_t>(n) >= target.size())
            return false;
        target.resize(static_cast<size_t>(n));
        if (target[0] == '/')
            done.clear();
        std::vector<std::string> parts = SplitSlash(target);
        for (auto it = parts.rbegin(); it != parts.rend(); ++it)
            todo.push_front(*it);
    }
    out = JoinAbsolute(done);
    return true;
}

uint8_t ResolvePeerPath(const std::string& wire, bool localPeer, const CAccessPolicy::View& view,
                        CResolvedPath& out) {
    out = CResolvedPath{};
    // Network and drive-letter paths are rejected outright. A local absolute path is based at "/",
    // and anything else is relative to the drive, which must be set.
    const TrovUtil::WirePathKind kind = TrovUtil::ClassifyWirePath(wire);
    if (kind == TrovUtil::WirePathKind::Network || kind == TrovUtil::WirePathKind::DriveLetter)
        return NOT_FOUND;
    const std::string drive = view.drive->empty() ? std::string() : TrimSlashes(*view.drive);
    std::string base;
    if (kind == TrovUtil::WirePathKind::LocalAbsolute) {
        base = "/";
    } else {
        if (drive.empty())
            return NOT_FOUND;
        base = drive;
    }
    // Lexical normalisation: "." dropped, ".." may not climb above the base.
    std::vector<std::string> stack;
    for (std::string& part : TrovUtil::SplitWirePath(wire)) {
        if (part == ".")
            continue;
        if (part == "..") {
            // ".." may not climb above the base: "a\..\.." returns NOT_FOUND.
            if (stack.empty())
                return NOT_FOUND;
            stack.pop_back();
            continue;
        }
        stack.push_back(std::move(part));
    }
    // Skipping a "/" base avoids a leading "//".
    std::string lexical = base == "/" ? std::string() : base;
    for (const std::string& p : stack)
        lexical += "/" + p;
    if (lexical.empty())
        lexical = "/";

    // A local peer gets the lexical path with no link walk and no reach check.
    if (localPeer) {
        out.strPath = lexical;
        out.scope = PathScope::LocalAny;
        out.strScopeRoot = "/";
        out.strBelow = lexical == "/" ? std::string() : lexical.substr(1);
        return 0;
    }

    std::string canonical, driveC, recvC;
    if (!CanonicalizeAllowMissing(lexical, canonical))
        return NOT_FOUND;
    // If the drive or the receive folder cannot be canonicalised, that scope simply matches
    // nothing.
    if (!drive.empty() && !CanonicalizeAllowMissing(drive, driveC))
        driveC.clear();
    if (!view.recv->empty() && !CanonicalizeAllowMissing(*view.recv, recvC))
        recvC.clear();

    std::string rest;
    // The receive folder is tested before the drive, so a path under both is classed
    // ReceiveFolder. A root of "/" is refused so it cannot cover the whole filesystem.
    if (!recvC.empty() && recvC != "/" && IsBelow(canonical, recvC, rest)) {
        out.scope = PathScope::ReceiveFolder;
        out.strScopeRoot = recvC;
        out.strBelow = rest;
    } else if (!driveC.empty() && driveC != "/" && IsBelow(canonical, driveC, rest)) {
        if (rest.empty()) {
            out.scope = PathScope::DriveRoot;
            out.strScopeRoot = driveC;
        } else {
            // For rest "box/sub/f", the box is "box" and strBelow is "sub/f". That box must be
            // open.
            size_t slash = rest.find('/');
            std::string box = rest.substr(0, slash);
            if (!view.IsOpenBox(box))
                return NOT_FOUND;
            out.scope = PathScope::OpenBox;
            out.strScopeRoot = driveC + "/" + box;
            out.strBelow = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
        }
    } else {
        return NOT_FOUND;
    }
    out.strPath = canonical;
    return 0;
}

// LocalAny paths open directly. The other scopes open their root as O_PATH and resolve strBelow
// with openat2 and RESOLVE_BENEATH, so the kernel refuses any resolution that leaves that root.
int OpenResolved(const CResolvedPath& path, int flags, mode_t mode) {
    if (path.scope == PathScope::None) {
        errno = ENOENT;
        return -1;
    }
    if (path.scope == PathScope::LocalAny)
        return ::open(path.strPath.c_str(), flags | O_CLOEXEC, mode);
    int rootFd = ::open(path.strScopeRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        return -1;
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    // openat2 rejects a nonzero mode unless O_CREAT or O_TMPFILE is given, so the mode is passed
    // only then.
    how.mode = ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // An empty strBelow opens the scope root itself.
    const char* rel = path.strBelow.empty() ? "." : path.strBelow.c_str();
    int fd = static_cast<int>(::syscall(SYS_openat2, rootFd, rel, &how, sizeof(how)));
    // errno is saved before close, which may overwrite it.
    int err = errno;
    ::close(rootFd);
    errno = err;
    return fd;
}

}  // namespace TrovCore
