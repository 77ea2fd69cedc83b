// Conversion between wire paths and local paths.
#include "util/path/WirePath.h"

namespace TrovUtil {

// The tests run in order, so a network path wins over the others. Only the second character must
// be a backslash: "\\host" and "/\host" are Network, while "//host" falls through to
// LocalAbsolute. "c:x" is DriveLetter, and "a:" with no more text is DriveLetter too.
WirePathKind ClassifyWirePath(const std::string& wire) {
    if (wire.size() >= 2 && (wire[0] == '\\' || wire[0] == '/') && (wire[1] == '\\'))
        return WirePathKind::Network;
    if (wire.size() >= 2 && wire[1] == ':' &&
        ((wire[0] >= 'A' && wire[0] <= 'Z') || (wire[0] >= 'a' && wire[0] <= 'z')))
        return WirePathKind::DriveLetter;
    if (!wire.empty() && wire[0] == '/') return WirePathKind::LocalAbsolute;
    return WirePathKind::Relative;
}

std::vector<std::string> SplitWirePath(const std::string& wire) {
    std::vector<std::string> parts;
    std::string cur;
    // Each run of '\' or '/' closes the current component, so "a\\b//c\" gives {"a","b","c"}. An
    // empty or separator-only wire path gives an empty vector.
    for (char c : wire) {
        if (c == '\\' || c == '/') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

std::string WireToLocal(const std::string& root, const std::string& wire) {
    std::string out = root;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    for (const std::string& part : SplitWirePath(wire)) {
        if (out.empty() || out.back() != '/') out += '/';
        out += part;
    }
    return out;
}

std::string LocalToWire(const std::string& root, const std::string& local) {
    std::string base = root;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::string rest;
    if (local == base) return std::string();
    if (base == "/") {
        if (local.empty() || local[0] != '/') return local;
        rest = local.substr(1);
    } else if (local.size() > base.size() && local.compare(0, base.size(), base) == 0 &&
               local[base.size()] == '/') {
        rest = local.substr(base.size() + 1);
    } else {
        return local;
    }
    while (!rest.empty() && rest.back() == '/') rest.pop_back();
    for (char& c : rest)
        if (c == '/') c = '\\';
    return rest;
}

std::string JoinWirePath(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) {
        // Empty components are kept, so {"a","","b"} gives "a", two backslashes, then "b".
        // Components are not checked for separators of their own.
        if (!out.empty()) out += '\\';
        out += p;
    }
    return out;
}

}  // namespace TrovUtil
