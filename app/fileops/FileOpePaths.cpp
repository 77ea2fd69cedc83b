// Path text of the file jobs.
#include "app/fileops/FileOpePaths.h"

#include <strings.h>

#include "util/path/WirePath.h"

namespace TrovApp {

namespace {

bool IsAbsoluteLocal(const std::string& path) {
    // Only a leading '/' marks a path on this PC's file system. Anything else is handled as a
    // member (wire) path.
    return !path.empty() && path[0] == '/';
}

}  // namespace

std::string TrimTrailingSeparators(std::string path) {
    // Both separator kinds are stripped, but one character is always kept: "/" stays "/" and "a//"
    // becomes "a".
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    return path;
}

bool IsThisPc(const FileOpeEnv& env, const std::string& ip) {
    // The configured loopbackIp is compared only when it is set.
    return ip == "127.0.0.1" || (!env.loopbackIp.empty() && ip == env.loopbackIp);
}

uint32_t PortOf(const FileOpeEnv& env, const std::string& ip) {
    // A localPort of 0 makes this PC use the member port too.
    return IsThisPc(env, ip) && env.localPort != 0 ? env.localPort : env.port;
}

std::string MakeLocalAbsolute(const FileOpeEnv& env, const std::string& path) {
    if (IsAbsoluteLocal(path))
        return path;
    // Without a drive root the base is just "/".
    return TrovUtil::WireToLocal(DriveRootOf(env) + "/", path);
}

std::string DriveRootOf(const FileOpeEnv& env) {
    if (!env.driveRoot)
        return std::string();
    std::string root = env.driveRoot();
    // "/data/" becomes "/data". Both a root of "/" and a missing root callback give an empty
    // string, which callers treat as no drive.
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root == "/" ? std::string() : root;  // a drive at "/" would make every path local
}

std::string JoinJobPath(const std::string& base, const std::string& rel) {
    const bool local = IsAbsoluteLocal(base);
    // Local paths are joined with '/', member paths with '\\'.
    const char sep = local ? '/' : '\\';
    std::string out = TrimTrailingSeparators(base);
    if (out == "/")
        out.clear();
    for (const std::string& part : TrovUtil::SplitWirePath(rel)) {
        // A local path always gets a leading separator: base "/" with rel "a" gives "/a". An empty
        // member base with parts a and b gives "a\\b".
        if (!out.empty() || local)
            out += sep;
        out += part;
    }
    // A local join with nothing left in it is the root "/".
    return out.empty() && local ? std::string("/") : out;
}

std::string JobParentFolder(const std::string& path) {
    const std::string trimmed = TrimTrailingSeparators(path);
    // Local paths are split only at '/', member paths at either separator.
    const size_t at = trimmed.find_last_of(IsAbsoluteLocal(trimmed) ? "/" : "/\\");
    if (at == std::string::npos)
        return std::string();
    // The parent of "/a" is "/", the parent of "x\\y" is "x", and a bare name has no parent (empty
    // string).
    return at == 0 ? trimmed.substr(0, 1) : trimmed.substr(0, at);
}

std::string JobItemName(const std::string& path) {
    const std::string trimmed = TrimTrailingSeparators(path);
    const size_t at = trimmed.find_last_of(IsAbsoluteLocal(trimmed) ? "/" : "/\\");
    return at == std::string::npos ? trimmed : trimmed.substr(at + 1);
}

std::string StripDrivePrefix(const std::string& path, const std::string& root) {
    std::string r = root;
    while (r.size() > 1 && r.back() == '/')
        r.pop_back();
    // The prefix match ignores case: root "/Drive" turns "/drive/x" into "/x".
    if (r.empty() || r == "/" || path.size() < r.size() ||
        strncasecmp(path.c_str(), r.c_str(), r.size()) != 0)
        return path;
    if (path.size() == r.size())
        return "/";
    if (path[r.size()] != '/')
        return path;  // "/drive2" is not below "/drive"
    return path.substr(r.size());
}

bool TouchesDrive(const FileOpeEnv& env, const std::string& ip, const std::string& path) {
    if (!IsThisPc(env, ip))
        return false;
    // On this PC, a wire path counts as on the drive only when ClassifyWirePath calls it Relative.
    if (!IsAbsoluteLocal(path))
        return TrovUtil::ClassifyWirePath(path) == TrovUtil::WirePathKind::Relative;
    const std::string root = DriveRootOf(env);
    if (root.empty())
        return false;
    // This match compares case exactly and needs a '/' or the end of the path right after the
    // root.
    return path.compare(0, root.size(), root) == 0 &&
           (path.size() == root.size() || path[root.size()] == '/');
}

bool IsTopLevelOfDrive(const FileOpeEnv& env, const std::string& ip, const std::string& path,
                       std::string& name) {
    name.clear();
    if (!TouchesDrive(env, ip, path))
        return false;
    std::string rel = path;
    if (IsAbsoluteLocal(path)) {
        const std::string root = DriveRootOf(env);
        // An absolute path that passed TouchesDrive starts with the root, so cutting off
        // root.size() characters leaves the part below it.
        rel = path.substr(root.size());
    }
    const std::vector<std::string> parts = TrovUtil::SplitWirePath(rel);
    // Only a single part that is not . or .. is a top-level item: with root "/data", "/data/x"
    // gives name "x", while "/data/x/y" is refused.
    if (parts.size() != 1 || parts[0] == "." || parts[0] == "..")
        return false;
    name = parts[0];
    return true;
}

}  // namespace TrovApp
