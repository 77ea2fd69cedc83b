// Request path resolution, unique names and drive-root stripping.
#include "core/server/PathHelpers.h"

#include <sys/stat.h>

#include "core/access/AccessPolicy.h"

namespace TrovCore {

namespace {
// ASCII only, so UTF-8 bytes above 0x7F compare exactly.
char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// lstat does not follow links, so a symlink, even a dangling one, counts as existing.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}
}  // namespace

uint8_t ResolveRequestPath(const std::string& wirePath, bool localPeer, CResolvedPath& out) {
    return ResolvePeerPath(wirePath, localPeer, CAccessPolicy::Instance().Take(), out);
}

std::string MakeUniqueName(const std::string& path) {
    std::string p = path;
    // Trailing separators are removed, but a lone "/" is kept.
    while (p.size() > 1 && (p.back() == '/' || p.back() == '\\'))
        p.pop_back();
    if (!Exists(p))
        return p;
    size_t nameStart = p.find_last_of('/');
    nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
    size_t dot = p.find_last_of('.');
    std::string stem = p, ext;
    // dot > nameStart ignores dots in folder names and a leading dot: "/d/.profile" gives
    // "/d/.profile (2)", and "/d/a.txt" gives "/d/a (2).txt".
    if (dot != std::string::npos && dot > nameStart) {
        stem = p.substr(0, dot);
        ext = p.substr(dot);
    }
    // Counts up from 2 until a free name turns up. Only if every number up to the unsigned wrap is
    // taken does the path itself come back.
    for (unsigned n = 2; n != 0; ++n) {
        std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
        if (!Exists(candidate))
            return candidate;
    }
    return p;
}

// The prefix compares case-insensitively in ASCII, and the remainder gets backslashes: root
// "/mnt/c" with path "/MNT/c/x/y" gives "\x\y". On a mismatch or an empty root, keep decides
// between returning the path unchanged and returning an empty string.
std::string StripRoot(const std::string& path, const std::string& root, bool keep) {
    if (root.empty() || path.size() < root.size())
        return keep ? path : std::string();
    for (size_t i = 0; i < root.size(); ++i)
        if (LowerAscii(path[i]) != LowerAscii(root[i]))
            return keep ? path : std::string();
    std::string rest = path.substr(root.size());
    for (char& c : rest)
        if (c == '/')
            c = '\\';
    return rest;
}

std::string StripDriveRoot(const std::string& path) {
    return StripRoot(path, CAccessPolicy::Instance().Drive(), false);
}

std::string StripDriveRootOrKeep(const std::string& path) {
    return StripRoot(path, CAccessPolicy::Instance().Drive(), true);
}

}  // namespace TrovCore
