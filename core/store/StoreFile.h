// The file side of the XML stores: reading a store file into a pugixml document, writing a
// document in the stores' fixed form (declaration line, tab indentation, UTF-8 without
// byte-order mark, records as top-level elements) by atomic replacement, and moving a file
// aside under a numbered name so that nothing the user wrote is ever overwritten.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace TrovCore::StoreFile {

enum class LoadResult {
    Ok,           // parsed; the document holds the file
    NotFound,     // nothing exists at the path
    OutOfMemory,  // the file could not be held or parsed for lack of memory
    Unreadable,   // something exists there but could not be opened or read
    Empty,        // well-formed but without any element (only a declaration, comments,
                  // white space, or no bytes at all): an empty store; the document is empty
    Damaged,      // read, but not well-formed (or text outside any element)
};

// Reads the file and parses it with the default (non-expanding) rules. The document is
// reset first; on any result but Ok it is left empty.
LoadResult Load(const std::string& path, pugi::xml_document& doc);

// Parses UTF-8 text into the document with the same rules. True when it parsed.
bool Parse(std::string_view text, pugi::xml_document& doc);

// The document as the stores write it: "<?xml version=\"1.0\"?>" and one line per element,
// tab-indented, UTF-8, no byte-order mark.
std::string Serialize(const pugi::xml_document& doc);

// Mode argument of Save: keep the permission bits of the file being replaced (0644 when it
// does not exist yet).
inline constexpr mode_t kKeepMode = static_cast<mode_t>(-1);

// Writes the document by atomic replacement. Returns 0 or a Windows error code; on failure
// the old file is left as it was.
uint32_t Save(const std::string& path, const pugi::xml_document& doc, mode_t mode = kKeepMode);

// The permission bits to give the replacement of path: its current ones, else fallback.
mode_t ModeOf(const std::string& path, mode_t fallback);

// Moves whatever is at path to the first free name formed as path + suffix + "_" + N
// (N = 0, 1, ...), never replacing an existing entry. Returns true and the new name.
bool MoveAside(const std::string& path, std::string_view suffix, std::string& movedTo);

// Suffix for store files that could not be read and are replaced.
inline constexpr const char* kReadErrorSuffix = "_ReadError";

// True when something (file, folder or link) exists at path.
bool Exists(const std::string& path);

}  // namespace TrovCore::StoreFile
