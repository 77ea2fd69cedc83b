// TrovCore::CListTextReader: reads the list texts members send (folder and box listings,
// search results) piece by piece, as the parts arrive, and reports each item as it is read,
// so a listing of any size is read without holding its text or a document tree:
//   <?xml version="1.0" ?><file_list><item name="…" type="1|2" size="…" ctime="…" utime="…"
//   atime="…" hidden="0|1">(the folder's own items)</item>…</file_list>
//   <search_result><item … dir="…"/>…</search_result>
//
// It reads what a conforming XML reader reads from such a text, and is as lenient as the
// DOM reader the clients used before: entity and character references are decoded (an
// unknown entity stays as written), attribute values take either quote, white space in them
// becomes spaces, comments, processing instructions and character data are passed over,
// elements other than items are ignored with everything inside them, and only the first
// top-level element with the expected name counts. Numbers read as the DOM reader reads
// them (leading white space, decimal or 0x hexadecimal, saturating). A DOCTYPE, mismatched
// or unclosed tags, a missing root, or a tag longer than kMaxTagBytes make the text malformed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace TrovCore {

// One item as read; the views are valid during the call only.
struct ListTextItem {
    std::string_view name;
    std::string_view dir;  // search results: the folder that holds the entry
    bool folder = false;   // type="1"
    bool hidden = false;   // hidden="1"
    uint64_t size = 0;
    uint64_t ctime = 0, utime = 0, atime = 0;  // FILETIMEs, the member's local time
    unsigned depth = 1;    // 1 for the list's own items, 2 for the items inside them, ...
};

class CListTextReader {
public:
    // An item in document order (a folder before the items inside it); false stops the
    // reading as failed.
    using ItemFn = std::function<bool(const ListTextItem&)>;
    // The longest single tag accepted (a name is at most a few hundred bytes; a search
    // result's folder a few thousand).
    static constexpr size_t kMaxTagBytes = 1u << 20;

    CListTextReader(std::string rootName, ItemFn onItem);

    // The next stretch of UTF-8 text. False once the text is malformed (and from then on).
    bool Feed(std::string_view utf8);
    // The end of the text: true for a whole list text with the expected root, or for no
    // text at all (an empty listing).
    bool Finish();
    // Back to the start, for a new text.
    void Reset();

    // A whole text at once.
    static bool Read(std::string_view utf8, std::string rootName, ItemFn onItem);

private:
    enum class Step { Done, NeedMore, Bad };
    Step Parse();
    Step Markup(size_t& pos);
    Step Tag(size_t& pos);
    Step EndTag(size_t& pos);
    bool Item();

    std::string m_strRoot;
    ItemFn m_onItem;
    std::string m_buf;        // text not yet consumed
    std::string_view m_view;  // what Parse reads: the caller's text or m_buf
    size_t m_nPos = 0;        // where reading continues in m_view
    bool m_bFailed = false;
    bool m_bAnyText = false;
    bool m_bRootSeen = false;  // the root element has started (and maybe ended)
    bool m_bRootDone = false;  // ... and ended
    // Open elements: one entry per level, true for an item whose items are reported.
    std::string m_stack;       // 'r' root, 'i' reported item, 'x' ignored element
    std::string m_names;       // the open elements' names, each followed by '\0'
    std::vector<std::pair<std::string_view, std::string_view>> m_attrs;  // of the tag read
    std::string m_scratch;     // decoded attribute values
    std::string m_scratch2;
};

}  // namespace TrovCore
