// Reading list texts piece by piece (see ListTextReader.h).
#include "core/command/ListTextReader.h"

#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "util/text/Utf.h"

namespace TrovCore {

namespace {

// These are XML's four white-space characters; nothing else counts as space between attributes,
// after names or in leftover text.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Ends a tag name or an attribute name.
bool EndsName(char c) {
    // Quotes and '<' also end a name, so a stray one is not taken into the name and is rejected by
    // the tag rules instead: in <item"x"> the name is "item" and the quote then fails the
    // white-space check.
    return IsSpace(c) || c == '/' || c == '>' || c == '=' || c == '<' || c == '"' || c == '\'';
}

// One reference at v[i] == '&': appends what it stands for and returns its length, or 0
// when it is not a reference (the '&' then stands for itself).
size_t Reference(std::string_view v, size_t i, std::string& out) {
    // Named entities are tried first; compare against a tail shorter than the entity never
    // matches, so a cut-off "&am" is not taken.
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    for (const auto& [text, ch] : kNamed) {
        if (v.compare(i, text.size(), text) == 0) {
            out += ch;
            return text.size();
        }
    }
    // "&#" needs at least one more character after it, otherwise the ampersand is literal.
    if (i + 2 >= v.size() || v[i + 1] != '#')
        return 0;
    // Only a lowercase 'x' marks hexadecimal: "&#X41;" reads no digits and stays as written.
    const bool hex = v[i + 2] == 'x';
    size_t j = i + (hex ? 3 : 2);
    const size_t first = j;
    uint32_t cp = 0;
    for (; j < v.size(); ++j) {
        const char c = v[j];
        uint32_t d;
        if (c >= '0' && c <= '9')
            d = static_cast<uint32_t>(c - '0');
        else if (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f')
            d = static_cast<uint32_t>((c | 0x20) - 'a' + 10);
        else
            break;
        cp = cp * (hex ? 16 : 10) + d;
        // Stopping as soon as the value passes 0x10FFFF also keeps cp from overflowing 32 bits on
        // a long digit run.
        if (cp > 0x10FFFF)
            return 0;
    }
    // A reference needs at least one digit, a ';' right after the digits, and a non-zero code
    // point outside the surrogate range. Example: "&#65;" gives cp 65 with j on ';', appends "A"
    // and returns 5; "&#x41;" returns 6.
    if (j == first || j >= v.size() || v[j] != ';' || cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    TrovUtil::AppendUtf8(out, static_cast<char32_t>(cp));
    return j + 1 - i;
}

// The attribute value as a reader gives it: references decoded, literal tab, line feed and
// carriage return (a CR LF pair once) as spaces. Returns the raw view when nothing changes.
std::string_view Decoded(std::string_view raw, std::string& scratch) {
    size_t i = 0;
    // Bytes above '&' (0x26) need nothing: one comparison for most of a name.
    while (i < raw.size() && (static_cast<unsigned char>(raw[i]) > '&' ||
                              (raw[i] != '&' && raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r')))
        ++i;
    // Nothing to change: the raw view is returned without a copy.
    if (i == raw.size())
        return raw;
    // The untouched prefix is copied once, then the rest is decoded character by character into
    // scratch.
    scratch.assign(raw.data(), i);
    while (i < raw.size()) {
        const char c = raw[i];
        if (c == '&') {
            const size_t n = Reference(raw, i, scratch);
            // Not a reference, so the ampersand is kept: "a&b" stays "a&b".
            if (n == 0) {
                scratch += '&';
                ++i;
            } else {
                i += n;
            }
        } else if (c == '\r') {
            scratch += ' ';
            // A CR LF pair becomes a single space: "a\r\nb" gives "a b".
            i += (i + 1 < raw.size() && raw[i + 1] == '\n') ? 2 : 1;
        } else if (c == '\t' || c == '\n') {
            scratch += ' ';
            ++i;
        } else {
            scratch += c;
            ++i;
        }
    }
    // The view points into scratch and is valid until scratch is next written.
    return scratch;
}

// An unsigned number as the DOM reader reads it: leading white space, an optional sign (a
// minus gives 0), decimal or 0x hexadecimal, digits up to the first other character,
// saturating at the largest value.
uint64_t Number(std::string_view v, uint64_t max) {
    // Up to 19 plain digits, what members send, cannot overflow.
    if (!v.empty() && v.size() <= 19) {
        // In the fast path the unsigned char cast maps every non-digit, including bytes below '0',
        // to more than 9. Example: "4096" returns 4096, while " 12" or "0x10" stop early and fall
        // through to the full reading below.
        uint64_t result = 0;
        size_t k = 0;
        for (; k < v.size() && static_cast<unsigned char>(v[k] - '0') <= 9; ++k)
            result = result * 10 + static_cast<uint64_t>(v[k] - '0');
        // Nineteen nines is below 2^64, so this loop cannot overflow.
        if (k == v.size())
            return result > max ? max : result;
    }
    size_t i = 0;
    while (i < v.size() && IsSpace(v[i]))
        ++i;
    bool negative = false;
    if (i < v.size() && (v[i] == '+' || v[i] == '-'))
        negative = v[i++] == '-';
    // "0x" needs both characters; a lone "0" reads as decimal.
    const bool hex = i + 1 < v.size() && v[i] == '0' && (v[i + 1] | 0x20) == 'x';
    if (hex)
        i += 2;
    uint64_t result = 0;
    bool overflow = false;
    for (; i < v.size(); ++i) {
        const char c = v[i];
        uint64_t d;
        if (c >= '0' && c <= '9')
            d = static_cast<uint64_t>(c - '0');
        else if (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f')
            d = static_cast<uint64_t>((c | 0x20) - 'a' + 10);
        else
            break;
        // After an overflow, digits are still consumed; the result is replaced by max at the end.
        if (__builtin_mul_overflow(result, hex ? 16u : 10u, &result) ||
            __builtin_add_overflow(result, d, &result))
            overflow = true;
    }
    // A minus gives 0 whatever follows it, so "-0x10" reads as 0.
    if (negative)
        return 0;
    // Example: type="4294967297" read with max kU32 gives kU32 rather than a wrapped 1, so it does
    // not count as a folder.
    return overflow || result > max ? max : result;
}

}  // namespace

CListTextReader::CListTextReader(std::string rootName, ItemFn onItem)
    : m_strRoot(std::move(rootName)), m_onItem(std::move(onItem)) {}

// The root name and the callback are kept; only the reading state starts over.
void CListTextReader::Reset() {
    m_buf.clear();
    m_nPos = 0;
    m_bFailed = m_bAnyText = m_bRootSeen = m_bRootDone = false;
    m_stack.clear();
    m_names.clear();
}

// A reader local to the call, so nothing carries over between texts.
bool CListTextReader::Read(std::string_view utf8, std::string rootName, ItemFn onItem) {
    CListTextReader reader(std::move(rootName), std::move(onItem));
    return reader.Feed(utf8) && reader.Finish();
}

bool CListTextReader::Feed(std::string_view utf8) {
    if (m_bFailed)
        return false;
    // An empty piece changes nothing and does not count as text.
    if (utf8.empty())
        return true;
    // m_bAnyText separates no text at all, which Finish accepts as an empty listing, from text
    // that never opens the root.
    m_bAnyText = true;
    // Read straight from the caller's text when nothing is pending; keep only the rest.
    const bool direct = m_buf.empty();
    if (!direct)
        m_buf.append(utf8);
    const std::string_view saved = m_view;
    m_view = direct ? utf8 : std::string_view(m_buf);
    m_nPos = 0;
    const Step s = Parse();
    if (s == Step::Bad) {
        m_bFailed = true;
        m_view = saved;
        return false;
    }
    // Only the unconsumed tail is kept, from the '<' of an unfinished tag or nothing. The caller's
    // text need not outlive the call, so m_buf must hold a copy of that tail.
    if (direct)
        m_buf.assign(utf8.substr(m_nPos));
    else
        m_buf.erase(0, m_nPos);
    m_nPos = 0;
    // The view is cleared so that no view into the caller's text survives the call.
    m_view = std::string_view();
    return true;
}

bool CListTextReader::Finish() {
    if (m_bFailed)
        return false;
    if (!m_bAnyText)
        return true;
    // Whatever is left is an unfinished piece of markup (text is consumed as it comes).
    for (char c : m_buf) {
        // Any non-space left over is the start of markup that never ended.
        if (!IsSpace(c))
            return false;
    }
    // The root must have opened and closed, and every element must be closed.
    return m_stack.empty() && m_bRootSeen && m_bRootDone;
}

CListTextReader::Step CListTextReader::Parse() {
    for (;;) {
        // Text between tags is skipped without any checks, inside or outside the root.
        const size_t lt = m_view.find('<', m_nPos);
        if (lt == std::string_view::npos) {
            m_nPos = m_view.size();  // character data: passed over
            return Step::NeedMore;
        }
        // m_nPos rests on the '<', so when the markup is unfinished Feed keeps the text from
        // there.
        m_nPos = lt;
        size_t pos = lt;
        const Step s = Markup(pos);
        if (s == Step::Bad)
            return s;
        // Unfinished markup may grow across pieces only up to kMaxTagBytes counted from its '<';
        // past that the text is malformed.
        if (s == Step::NeedMore)
            return m_view.size() - lt > kMaxTagBytes ? Step::Bad : s;
        m_nPos = pos;
    }
}

CListTextReader::Step CListTextReader::Markup(size_t& pos) {
    const std::string_view v = m_view;
    // A lone '<' at the end of a piece waits for the next piece.
    if (pos + 1 >= v.size())
        return Step::NeedMore;
    const char c = v[pos + 1];
    // skipTo moves pos past the terminator, or asks for more text while the terminator has not
    // arrived.
    const auto skipTo = [&](size_t from, std::string_view end) {
        const size_t at = v.find(end, from);
        if (at == std::string_view::npos)
            return Step::NeedMore;
        pos = at + end.size();
        return Step::Done;
    };
    if (c == '?')
        return skipTo(pos + 2, "?>");
    if (c == '!') {
        static constexpr std::string_view kComment = "<!--", kCdata = "<![CDATA[";
        const std::string_view rest = v.substr(pos);
        if (rest.substr(0, kComment.size()) == kComment)
            return skipTo(pos + kComment.size(), "-->");
        // CDATA is malformed outside every element; inside one, it is skipped like other text.
        if (rest.substr(0, kCdata.size()) == kCdata)
            return m_stack.empty() ? Step::Bad : skipTo(pos + kCdata.size(), "]]>");
        // A piece that ends partway through "<!--" or "<![CDATA[", such as "<!-" or "<![CD", waits
        // for more text.
        if (rest.size() < kCdata.size() && (kComment.substr(0, rest.size()) == rest ||
                                            kCdata.substr(0, rest.size()) == rest))
            return Step::NeedMore;
        return Step::Bad;  // a document type declaration, or nothing XML knows
    }
    if (c == '/')
        return EndTag(pos);
    return Tag(pos);
}

CListTextReader::Step CListTextReader::EndTag(size_t& pos) {
    const std::string_view v = m_view;
    // White space is allowed before the '>' of an end tag and trimmed; white space right after
    // "</" stays part of the name and then fails the match.
    const size_t gt = v.find('>', pos + 2);
    if (gt == std::string_view::npos)
        return Step::NeedMore;
    std::string_view name = v.substr(pos + 2, gt - pos - 2);
    while (!name.empty() && IsSpace(name.back()))
        name.remove_suffix(1);
    // An end tag with nothing open is malformed.
    if (m_stack.empty())
        return Step::Bad;
    // The open element's name is the last one in m_names.
    const size_t end = m_names.size() - 1;
    // Example: m_names "file_list\0item\0" has end 14 and rfind gives 9, so from is 10 and the
    // name compared is "item"; resize(10) leaves "file_list\0".
    const size_t start = m_names.rfind('\0', end - 1);
    const size_t from = start == std::string::npos ? 0 : start + 1;
    if (std::string_view(m_names).substr(from, end - from) != name)
        return Step::Bad;
    m_names.resize(from);
    // Once the root has closed, later top-level elements are all kind 'x'.
    if (m_stack.back() == 'r')
        m_bRootDone = true;
    m_stack.pop_back();
    pos = gt + 1;
    return Step::Done;
}

CListTextReader::Step CListTextReader::Tag(size_t& pos) {
    const std::string_view v = m_view;
    size_t i = pos + 1;
    // The name runs to the first EndsName character; a name that reaches the end of the piece
    // waits for more text.
    while (i < v.size() && !EndsName(v[i]))
        ++i;
    if (i >= v.size())
        return Step::NeedMore;
    // An empty name, as in "< " or "<>", is malformed.
    if (i == pos + 1)
        return Step::Bad;
    const std::string_view name = v.substr(pos + 1, i - pos - 1);
    // m_attrs holds views into m_view, so they are valid only while this tag is being read, which
    // includes the Item call.
    m_attrs.clear();
    bool selfClosing = false;
    for (;;) {
        while (i < v.size() && IsSpace(v[i]))
            ++i;
        if (i >= v.size())
            return Step::NeedMore;
        if (v[i] == '>') {
            ++i;
            break;
        }
        if (v[i] == '/') {
            if (i + 1 >= v.size())
                return Step::NeedMore;
            // '/' must be followed directly by '>'.
            if (v[i + 1] != '>')
                return Step::Bad;
            selfClosing = true;
            i += 2;
            break;
        }
        // Each attribute must be preceded by white space: <item a="1"b="2"> is malformed.
        if (!IsSpace(v[i - 1]))
            return Step::Bad;  // attributes are separated by white space
        const size_t nameStart = i;
        while (i < v.size() && !EndsName(v[i]))
            ++i;
        if (i >= v.size())
            return Step::NeedMore;
        if (i == nameStart)
            return Step::Bad;
        const std::string_view attr = v.substr(nameStart, i - nameStart);
        while (i < v.size() && IsSpace(v[i]))
            ++i;
        if (i >= v.size())
            return Step::NeedMore;
        // Every attribute needs a value; a bare name is malformed.
        if (v[i] != '=')
            return Step::Bad;
        ++i;
        while (i < v.size() && IsSpace(v[i]))
            ++i;
        if (i >= v.size())
            return Step::NeedMore;
        const char quote = v[i];
        if (quote != '"' && quote != '\'')
            return Step::Bad;
        // The value runs to the next matching quote, so the other quote may appear inside it.
        const size_t close = v.find(quote, i + 1);
        if (close == std::string_view::npos)
            return Step::NeedMore;
        m_attrs.emplace_back(attr, v.substr(i + 1, close - i - 1));
        i = close + 1;
    }
    // Where the element stands decides what it is.
    char kind = 'x';
    // The kind is fixed by where the element opens. Only the first top-level element named like
    // the root counts; a later one, or any other top-level element, is 'x'. "item" counts under
    // the root or under a counted item; items inside any 'x' element are ignored with all they
    // contain.
    if (m_stack.empty()) {
        if (!m_bRootSeen && name == m_strRoot) {
            kind = 'r';
            m_bRootSeen = true;
            if (selfClosing)
                m_bRootDone = true;
        }
    } else if (m_stack.back() != 'x' && name == "item") {
        kind = 'i';
        // An item is reported at its start tag, before its children; a false from the callback
        // makes the text malformed.
        if (!Item())
            return Step::Bad;
    }
    // Self-closing elements are never pushed, so m_stack and m_names always describe the same open
    // elements.
    if (!selfClosing) {
        m_stack += kind;
        m_names.append(name);
        m_names += '\0';
    }
    pos = i;
    return Step::Done;
}

bool CListTextReader::Item() {
    ListTextItem item;
    // The depth counts the open items above this one, since this tag is not yet pushed: with stack
    // "ri" the depth is 2.
    unsigned depth = 1;
    for (char k : m_stack)
        depth += k == 'i' ? 1u : 0u;
    item.depth = depth;
    // The first of each attribute counts.
    unsigned seen = 0;
    std::string number;
    for (const auto& [attr, raw] : m_attrs) {
        static constexpr std::string_view kNames[] = {"name",  "dir",   "type",  "size",
                                                      "ctime", "utime", "atime", "hidden"};
        unsigned which = 0;
        while (which < 8 && kNames[which] != attr)
            ++which;
        // Each name has one bit in seen, so unknown names and repeats are skipped: a second name=
        // does not replace the first.
        if (which == 8 || (seen & (1u << which)) != 0)
            continue;
        seen |= 1u << which;
        switch (which) {
            case 0:
                // name and dir each decode into their own scratch, so both views stay valid
                // together through the callback; number fields share the local string because each
                // is read at once.
                item.name = Decoded(raw, m_scratch);
                break;
            case 1:
                item.dir = Decoded(raw, m_scratch2);
                break;
            default: {
                const std::string_view value = Decoded(raw, number);
                constexpr uint64_t kU32 = std::numeric_limits<uint32_t>::max();
                constexpr uint64_t kU64 = std::numeric_limits<uint64_t>::max();
                // folder and hidden are true only when the value reads as exactly 1, so "1", " 1"
                // and "0x1" all count, while type="2" is a file.
                if (which == 2)
                    item.folder = Number(value, kU32) == 1;
                else if (which == 3)
                    item.size = Number(value, kU64);
                else if (which == 4)
                    item.ctime = Number(value, kU64);
                else if (which == 5)
                    item.utime = Number(value, kU64);
                else if (which == 6)
                    item.atime = Number(value, kU64);
                else
                    item.hidden = Number(value, kU32) == 1;
            }
        }
    }
    // Without a callback, items are read and dropped.
    return !m_onItem || m_onItem(item);
}

}  // namespace TrovCore
