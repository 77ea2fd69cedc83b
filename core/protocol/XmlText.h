// Building the XML texts the server sends (folder listings, search results, the member text,
// the create reply): attribute values escaped so that any conforming XML reader gets the
// original text back, and the list-item attributes that listings and search share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/misc/WinTypes.h"

namespace TrovCore {

// The declaration every server XML text starts with.
inline constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" ?>";

// The largest XML reply text (UTF-16 bytes) a server builds and a client accepts. The length
// comes from the wire, so a client checks it before it allocates anything.
inline constexpr uint32_t kMaxListTextBytes = 256u * 1024u * 1024u;

// True when the UTF-8 text can stand in an XML 1.0 document: valid UTF-8 without the
// characters XML forbids (controls other than tab, line feed and carriage return, U+FFFE,
// U+FFFF). Names that fail this are left out of listings (and logged) rather than sent in
// a form no reader accepts.
bool IsXmlRepresentable(std::string_view utf8);

// Appends ` name="value"` with the value escaped (util/text/XmlEscape.h).
void AppendXmlAttr(std::string& out, std::string_view name, std::string_view value);

// The local time of file times, as TrovUtil::CMisc::FileTimeToLocalFileTime gives it (0 when
// that leaves its result unset), for the many entries of one listing: the zone's UTC offset
// is looked up once per quarter hour of UTC time and kept, where it is the same at both ends
// of the quarter (time-zone changes fall on quarter hours); elsewhere each time is converted
// on its own. One per listing, so a change of the zone applies to the next listing.
class CLocalFileTimes {
public:
    uint64_t Of(const TrovUtil::FILETIME& ft);

private:
    struct Slot {
        int64_t quarter = INT64_MIN;
        int64_t offset = 0;  // seconds east of UTC
    };
    Slot m_slots[64];
};

// Appends the opening of a list item shared by folder listings and search results:
//   <item name="…" type="1|2" size="…" ctime="…" utime="…" atime="…"
// type is 1 for a folder, 2 for a file; size is 0 for folders; the three times are the
// entry's FILETIMEs converted to local time, as decimals. The caller adds its own further
// attributes and closes the tag.
void AppendListItemStart(std::string& out, const TrovUtil::WIN32_FIND_DATAW& entry);
void AppendListItemStart(std::string& out, const TrovUtil::WIN32_FIND_DATAW& entry,
                         CLocalFileTimes& times);

}  // namespace TrovCore
