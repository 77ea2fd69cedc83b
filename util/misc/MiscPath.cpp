// CMisc path-text helpers.
//
// Two kinds of path text meet here:
//  - Wire-style text (paths as peers send them): the backslash separates, and the slash
//    "/" separates too; a drive is an ASCII letter and a colon at index 0-1. Peers rely on
//    these results, so they stay exactly as the protocol has always produced them.
//  - POSIX paths: text that starts with "/". Only "/" separates; a backslash or a colon is
//    an ordinary character of a name (both are legal in Linux names), and there is no drive.
//    Where a helper inserts a separator into such a path it inserts "/".
// A colon anywhere but index 1 (after a drive letter) is an ordinary character: on Linux
// MakePath(base, rel) takes rel as absolute only when it has a drive colon at index 1 or
// starts with "/" (a colon elsewhere is part of a Linux name). Relative text (not starting with "/") is
// read as Windows-style text, so a relative Linux name containing a backslash is split
// there; the conversion between wire paths and local paths is done elsewhere (util/path).
#include "util/misc/Misc.h"

namespace TrovUtil {

namespace {

inline bool IsPosixPath(const std::string& p) {
    return !p.empty() && p[0] == '/';
}

// Separator test for the given kind of path.
inline bool IsSep(char c, bool posix) {
    return posix ? c == '/' : (c == '\\' || c == '/');
}

inline bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A drive letter with its colon at index 0-1 (never for POSIX paths, which start with "/").
inline bool HasDrive(const std::string& p) {
    return p.size() >= 2 && IsAsciiLetter(p[0]) && p[1] == ':';
}

// The separator a helper inserts: "/" in POSIX paths, the backslash elsewhere.
inline char SepFor(const std::string& p) {
    return IsPosixPath(p) ? '/' : '\\';
}

size_t FindLastSep(const std::string& p, bool posix) {
    for (size_t i = p.size(); i > 0; --i) {
        if (IsSep(p[i - 1], posix))
            return i - 1;
    }
    return std::string::npos;
}

}  // namespace

// The C library's path split. The parts are not cut to 259 characters (a Linux name may be
// longer in UTF-16 units than that area; the full text is the sound choice). The extension
// starts at the last dot of the last component, so ".profile" has an empty file name.
void CMisc::SplitPath(const std::string& path, std::string& drive, std::string& dir,
                      std::string& fname, std::string& ext) {
    const bool posix = IsPosixPath(path);
    size_t start = 0;
    if (!posix && HasDrive(path)) {
        drive = path.substr(0, 2);
        start = 2;
    } else {
        drive.clear();
    }
    const size_t lastSep = FindLastSep(path, posix);
    size_t nameStart = start;
    if (lastSep != std::string::npos && lastSep >= start) {
        dir = path.substr(start, lastSep + 1 - start);
        nameStart = lastSep + 1;
    } else {
        dir.clear();
    }
    const size_t dot = path.rfind('.');
    if (dot != std::string::npos && dot >= nameStart) {
        fname = path.substr(nameStart, dot - nameStart);
        ext = path.substr(dot);
    } else {
        fname = path.substr(nameStart);
        ext.clear();
    }
}

// The C library's path join: the drive's first character and a colon, the directory with a
// separator after it when it does not end in one ("/" for a POSIX directory, else a
// backslash), the file name, the extension with a dot in front when it lacks one.
// The result has no length limit.
void CMisc::MakePath(std::string& result, const std::string& drive, const std::string& dir,
                     const std::string& fname, const std::string& ext) {
    std::string out;
    if (!drive.empty()) {
        out += drive[0];
        out += ':';
    }
    if (!dir.empty()) {
        out += dir;
        const char last = dir.back();
        if (last != '\\' && last != '/')
            out += SepFor(dir);
    }
    out += fname;
    if (!ext.empty()) {
        if (ext[0] != '.')
            out += '.';
        out += ext;
    }
    result = std::move(out);
}

// Joins a folder and a name, with the Linux reading of "absolute":
// a drive colon at index 1 or a leading "/". The joint uses the base's separator: a POSIX
// base gets "/" (a leading backslash of the relative text is the joint and becomes "/");
// the relative text is otherwise kept as given. An empty relative path gives the base
// without its trailing separator, except that the root "/" stays "/".
std::string CMisc::MakePath(const std::string& base, const std::string& relative) {
    if (HasDrive(relative) || IsPosixPath(relative))
        return relative;
    const bool posix = IsPosixPath(base);
    std::string rel = relative;
    if (!rel.empty()) {
        if (rel[0] == '\\') {
            if (posix)
                rel[0] = '/';
        } else {
            rel.insert(rel.begin(), SepFor(base));
        }
    }
    std::string result = base;
    if (posix && result == "/") {
        return rel.empty() ? result : rel;
    }
    RemovePathLastBackSlash(result);
    result += rel;
    return result;
}

std::string CMisc::GetNameFromPath(const std::string& path) {
    std::string drive, dir, fname, ext;
    SplitPath(path, drive, dir, fname, ext);
    return fname;
}

std::string CMisc::GetNameWithExtFromPath(const std::string& path) {
    std::string drive, dir, fname, ext;
    SplitPath(path, drive, dir, fname, ext);
    return fname + ext;
}

// For Windows-style text (C:\a\b\ -> C:\a -> C: -> C:; "\a" -> "";
// a bare name stays). For a POSIX path the root plays the part of "C:": "/a/b" -> "/a",
// "/a" -> "/", and "/" stays "/" — a fixed point exactly as "C:" is one, so every caller
// loop that "C:" already forces to stop on "no change" also stops here, and no
// POSIX path ever turns into the empty (relative) path.
std::string& CMisc::GetParentDirectory(std::string& path) {
    if (path.empty())
        return path;
    const bool posix = IsPosixPath(path);
    if (posix && path == "/")
        return path;
    if (IsSep(path.back(), posix))
        path.pop_back();
    const size_t last = FindLastSep(path, posix);
    if (last == std::string::npos)
        return path;
    if (posix && last == 0) {
        path.erase(1);  // the root
    } else {
        path.erase(last);
    }
    return path;
}

// Appends a separator unless the path is empty or already ends with one ("\" or "/"; in a
// POSIX path only "/"). A POSIX path gets "/", other text a backslash.
std::string& CMisc::AddPathLastBackSlash(std::string& path) {
    if (path.empty())
        return path;
    if (IsSep(path.back(), IsPosixPath(path)))
        return path;
    path += SepFor(path);
    return path;
}

// Removes one trailing separator ("\" or "/"; in a POSIX path only "/"). The POSIX root "/"
// stays: removing it would turn the root into the empty path.
std::string& CMisc::RemovePathLastBackSlash(std::string& path) {
    if (path.empty())
        return path;
    const bool posix = IsPosixPath(path);
    if (posix && path.size() == 1)
        return path;
    if (IsSep(path.back(), posix))
        path.pop_back();
    return path;
}

// Puts a backslash in front unless the path is empty or already starts with "\" or "/"
// (a path starting with "/" is absolute and stays as it is).
std::string& CMisc::AddPathFirstBackSlash(std::string& path) {
    if (path.empty() || path[0] == '\\' || path[0] == '/')
        return path;
    path.insert(path.begin(), '\\');
    return path;
}

// Removes one leading backslash. A leading "/" is not removed: it marks an absolute POSIX
// path, and dropping it would change which file the path names.
std::string& CMisc::RemovePathFirstBackSlash(std::string& path) {
    if (!path.empty() && path[0] == '\\')
        path.erase(0, 1);
    return path;
}

}  // namespace TrovUtil
