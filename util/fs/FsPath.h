// Path text for the file-system helpers (local POSIX paths, "/" separator). Internal to
// util/fs: the path acceptance rule and the small splits and joins the helpers share.
// A backslash or a colon inside a name is an ordinary character here.
#pragma once

#include <string>
#include <string_view>

namespace TrovUtil::Fs {

// The acceptance rule on Linux: refuses an empty path and any path that starts with a
// backslash (a lone one, one before a name, and the network form "\\server": network paths
// name nothing on Linux). Absolute POSIX paths and relative paths are accepted.
bool AcceptPath(std::string_view path);

// Removes one trailing "/" unless the path is the root "/" itself.
std::string StripOneTrailingSlash(std::string_view path);

// Splits a path (without trailing "/") into its parent folder and last component:
// "/a/b" -> "/a" + "b"; "/a" -> "/" + "a"; "b" -> "." + "b"; "/" -> "/" + "".
void SplitParent(std::string_view path, std::string& parent, std::string& name);

// The parent folder as text: "/a/b" -> "/a", "/a" -> "/", "/" -> "/", "a" -> "a"
// (a bare name stays, as CMisc::GetParentDirectory keeps it).
std::string ParentOf(std::string_view path);

// folder + "/" + name, without doubling the separator after "/" or a trailing "/".
std::string JoinPath(std::string_view folder, std::string_view name);

// Windows-style wildcard match of one name: "*" any run of characters, "?" one character
// (one UTF-8 code point); every other character matches itself, case-sensitively.
bool WildcardMatch(std::string_view pattern, std::string_view name);
bool HasWildcard(std::string_view text);

// A path for the log, as the user knows it: a folder pinned as "/proc/self/fd/N/..." is
// shown by its real path; valid UTF-8 stays as it is; control characters and bytes that
// are not UTF-8 are shown as \xNN.
std::string Printable(std::string_view name);

}  // namespace TrovUtil::Fs
