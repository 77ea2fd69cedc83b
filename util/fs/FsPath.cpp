// Path text helpers of util/fs (see FsPath.h).
#include "util/fs/FsPath.h"

#include <unistd.h>

#include <cstdio>

#include "util/text/Utf.h"

namespace TrovUtil::Fs {

bool AcceptPath(std::string_view path) {
    if (path.empty()) return false;
    // Only the first character counts: "a\\b" is accepted.
    if (path.front() == '\\') return false;
    return true;
}

std::string StripOneTrailingSlash(std::string_view path) {
    // Only one slash goes ("a//" becomes "a/"); the size check keeps the root "/".
    if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return std::string(path);
}

void SplitParent(std::string_view path, std::string& parent, std::string& name) {
    // The last slash splits: "a/b/c" gives "a/b" and "c".
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        parent = ".";
        name = std::string(path);
    } else if (slash == 0) {
        parent = "/";
        name = std::string(path.substr(1));
    } else {
        parent = std::string(path.substr(0, slash));
        name = std::string(path.substr(slash + 1));
    }
}

std::string ParentOf(std::string_view path) {
    std::string p = StripOneTrailingSlash(path);
    const size_t slash = p.rfind('/');
    // With no slash the name itself is returned, so "a" stays "a".
    if (slash == std::string::npos) return p;
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string out(folder);
    // An empty folder gives the bare name, not "/name".
    if (out.empty()) return std::string(name);
    if (out.back() != '/') out += '/';
    out += name;
    return out;
}

bool HasWildcard(std::string_view text) {
    return text.find_first_of("*?") != std::string_view::npos;
}

namespace {
// Length of the UTF-8 sequence starting at s[i] (1 for a stray byte).
size_t CodePointLength(std::string_view s, size_t i) {
    // Only the lead byte is read and continuation bytes go unchecked; a sequence running past the
    // end counts as 1 byte.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = 1;
    if (c >= 0xF0) n = 4;
    else if (c >= 0xE0) n = 3;
    else if (c >= 0xC0) n = 2;
    return i + n <= s.size() ? n : 1;
}
}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) {
    // Iterative match with one backtrack point for the last "*" (linear in practice).
    size_t p = 0, n = 0;
    // starP and starN hold the last "*" and where its run ends; each mismatch retries after it
    // with one more code point absorbed.
    size_t starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            // "?" takes a whole code point, while literals compare single bytes.
            n += CodePointLength(name, n);
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            starN += CodePointLength(name, starN);
            n = starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

namespace {

// Length of the valid UTF-8 sequence at s[i] (0 when the bytes there are not one).
size_t Utf8SequenceAt(std::string_view s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // Continuation bytes and lead bytes of 0xF8 and up give 0; otherwise the whole slice must pass
    // IsValidUtf8.
    const size_t n = c < 0x80           ? 1
                     : (c >> 5) == 0x6  ? 2
                     : (c >> 4) == 0xE  ? 3
                     : (c >> 3) == 0x1E ? 4
                                        : 0;
    if (n == 0 || i + n > s.size())
        return 0;
    return IsValidUtf8(s.substr(i, n)) ? n : 0;
}

// "/proc/self/fd/N/rest" -> the folder that descriptor N holds, plus "/rest".
std::string ResolvePinnedFolder(std::string_view path) {
    constexpr std::string_view kPrefix = "/proc/self/fd/";
    if (path.substr(0, kPrefix.size()) != kPrefix)
        return std::string(path);
    // With no "/" after the number, end is npos: the whole path is the link and nothing is
    // appended.
    const size_t end = path.find('/', kPrefix.size());
    const std::string link(path.substr(0, end));
    char target[4096];
    // readlink adds no terminator, so the string is built from length n.
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    // On failure, or when the target is a relative path, the text stays as given.
    if (n <= 0 || target[0] != '/')
        return std::string(path);
    std::string out(target, static_cast<size_t>(n));
    if (end != std::string_view::npos)
        out += path.substr(end);
    return out;
}

}  // namespace

std::string Printable(std::string_view name) {
    const std::string path = ResolvePinnedFolder(name);
    std::string out;
    for (size_t i = 0; i < path.size();) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        // Bytes from 0x80 that start no valid sequence get 0 and fall through to the escape below.
        const size_t n = c >= 0x80 ? Utf8SequenceAt(path, i) : 0;
        if (n > 0) {
            out.append(path, i, n);  // as the user sees the name in a file manager
            i += n;
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++i;
        } else {
            // A tab gives "\x09" and a stray 0xFF gives "\xFF"; DEL 0x7F is escaped too.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
            ++i;
        }
    }
    return out;
}

}  // namespace TrovUtil::Fs
