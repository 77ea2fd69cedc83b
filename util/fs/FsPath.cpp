// Path text helpers of util/fs (see FsPath.h).
#include "util/fs/FsPath.h"

#include <cstdio>

namespace TrovUtil::Fs {

bool AcceptPath(std::string_view path) {
    if (path.empty()) return false;
    if (path.front() == '\\') return false;
    return true;
}

std::string StripOneTrailingSlash(std::string_view path) {
    if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return std::string(path);
}

void SplitParent(std::string_view path, std::string& parent, std::string& name) {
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
    if (slash == std::string::npos) return p;
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string out(folder);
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
    size_t starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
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

std::string Printable(std::string_view name) {
    std::string out;
    for (unsigned char c : name) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

}  // namespace TrovUtil::Fs
