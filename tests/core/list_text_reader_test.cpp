// The piecewise list-text reader against an independent DOM reader: the server's own texts
// for a table of awkward names, fed in pieces of many sizes through the UTF-16 decoder; the
// lenient forms a DOM reader accepts; malformed texts; a listing of 100 000 entries; and the
// listing command's text sink against a real server (and a reconnect that restarts it).
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <cstdlib>
#include <ctime>

#include "core/command/AnnouncedText.h"
#include "core/command/GetFileListCommand.h"
#include "core/command/ListTextReader.h"
#include "core/protocol/XmlText.h"
#include "util/misc/Misc.h"
#include "tests/core/support/MemberFixture.h"
#include "tests/core/support/ProtocolKit.h"
#include "util/text/Utf.h"

namespace TrovTest {
namespace {

using namespace TrovCore;

// One list entry with its nesting depth, as either reader reports it; the defaulted == lets whole
// vectors be compared by EXPECT_EQ, and the operator<< below prints an entry when they differ.
struct Item {
    std::string name, dir;
    bool folder = false, hidden = false;
    uint64_t size = 0, ctime = 0, utime = 0, atime = 0;
    unsigned depth = 1;
    bool operator==(const Item&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Item& i) {
    return os << i.depth << " \"" << i.name << "\" dir \"" << i.dir << "\" " << i.folder
              << i.hidden << " " << i.size << " " << i.ctime << " " << i.utime << " " << i.atime;
}

// The DOM reading the clients did before: every <item> child of the root, recursively.
void DomItems(const pugi::xml_node& parent, unsigned depth, std::vector<Item>& out) {
    // Only <item> children are taken, and the recursion goes only into items, so an item inside
    // another element is never reached; a missing attribute reads as an empty string or zero, and
    // folder and hidden are set only when their value converts to exactly 1.
    for (pugi::xml_node n : parent.children("item")) {
        Item i;
        i.name = n.attribute("name").value();
        i.dir = n.attribute("dir").value();
        i.folder = n.attribute("type").as_uint() == 1;
        i.hidden = n.attribute("hidden").as_uint() == 1;
        i.size = n.attribute("size").as_ullong();
        i.ctime = n.attribute("ctime").as_ullong();
        i.utime = n.attribute("utime").as_ullong();
        i.atime = n.attribute("atime").as_ullong();
        i.depth = depth;
        out.push_back(i);
        DomItems(n, depth + 1, out);
    }
}

// Fails when the text does not parse or has no top-level element named root; doc.child takes the
// first such element, so a later second root is never read.
bool DomRead(const std::string& text, const char* root, std::vector<Item>& out) {
    pugi::xml_document doc;
    if (!doc.load_buffer(text.data(), text.size()))
        return false;
    const pugi::xml_node list = doc.child(root);
    if (!list)
        return false;
    DomItems(list, 1, out);
    return true;
}

Item ItemOf(const ListTextItem& t) {
    Item i;
    i.name = t.name;
    i.dir = t.dir;
    i.folder = t.folder;
    i.hidden = t.hidden;
    i.size = t.size;
    i.ctime = t.ctime;
    i.utime = t.utime;
    i.atime = t.atime;
    i.depth = t.depth;
    return i;
}

// The wire bytes decoded and read in pieces of `piece` bytes, as the command does.
bool PiecewiseRead(const std::string& wire, const char* root, size_t piece,
                   std::vector<Item>& out) {
    // The callback returns true so the reader keeps going. A piece can end inside a UTF-16 unit or
    // between the halves of a surrogate pair, and the decoder carries the rest into the next Feed.
    // Clearing utf8 first means the reader is given only the newly decoded text.
    CListTextReader reader(root, [&](const ListTextItem& t) {
        out.push_back(ItemOf(t));
        return true;
    });
    TrovUtil::CUtf16LEDecoder decoder;
    std::string utf8;
    for (size_t at = 0; at < wire.size(); at += piece) {
        utf8.clear();
        const size_t n = std::min(piece, wire.size() - at);
        if (!decoder.Feed(wire.data() + at, n, utf8) || !reader.Feed(utf8))
            return false;
    }
    // Both must accept the end: the decoder refuses a dangling half unit or surrogate, and the
    // reader refuses a document that is not closed.
    return decoder.Finish() && reader.Finish();
}

// The 64-bit size is split into two 32-bit halves, so 1 << 40 becomes high 256 and low 0. The
// three times are one and two seconds apart in FILETIME's 100-ns units, so that an attribute read
// into the wrong field shows up.
TrovUtil::WIN32_FIND_DATAW Entry(const std::string& name, bool folder, uint64_t size,
                                 uint64_t time) {
    TrovUtil::WIN32_FIND_DATAW e;
    e.cFileName = name;
    e.dwFileAttributes = folder ? uint32_t{TrovUtil::FILE_ATTRIBUTE_DIRECTORY} : 0u;
    e.nFileSizeHigh = static_cast<uint32_t>(size >> 32);
    e.nFileSizeLow = static_cast<uint32_t>(size);
    const auto ft = [](uint64_t v) {
        TrovUtil::FILETIME f;
        f.dwLowDateTime = static_cast<uint32_t>(v);
        f.dwHighDateTime = static_cast<uint32_t>(v >> 32);
        return f;
    };
    e.ftCreationTime = ft(time);
    e.ftLastWriteTime = ft(time + 10000000);
    e.ftLastAccessTime = ft(time + 20000000);
    return e;
}

// A list text as the server builds it: each name as a folder holding two files, and as a
// hidden file.
std::string ServerText(const std::vector<std::string>& names) {
    // Each name yields four items in order: the folder at depth 1, then inside it inner.txt and a
    // file with the name itself at depth 2, then a hidden 1 << 40 byte file at depth 1.
    // AppendListItemStart leaves the start tag open, and the hidden attribute plus '>' close it.
    std::string xml(kXmlDeclaration);
    xml += "<file_list>";
    CLocalFileTimes times;
    // t grows by 12345678901 per name, so the times of neighbouring entries always differ.
    uint64_t t = 133000000000000000ull;
    for (const std::string& n : names) {
        AppendListItemStart(xml, Entry(n, true, 0, t += 12345678901), times);
        xml += " hidden=\"0\">";
        for (const char* child : {"inner.txt", ""}) {
            // An empty child entry stands for the name itself, picked by testing its first
            // character.
            AppendListItemStart(xml, Entry(child[0] ? child : n, false, 7, t), times);
            xml += " hidden=\"0\"></item>";
        }
        xml += "</item>";
        AppendListItemStart(xml, Entry(n, false, 1ull << 40, t), times);
        xml += " hidden=\"1\"></item>";
    }
    return xml + "</file_list>";
}

// Names that must be escaped, white space that attribute-value normalisation would alter if it
// were not escaped, text that looks like markup, and multi-byte UTF-8 of two, three and four
// bytes.
const std::vector<std::string> kAwkwardNames = {
    "plain.txt",
    "a&b<c>d\"e'f",
    "tab\there",
    "line\nfeed",
    "cr\rlf\r\nend",
    "&amp;written out",
    "]]> and <!-- and <?pi?>",
    " leading and trailing ",
    "=\"'= /\\:*?|",
    "caf\xC3\xA9",
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",            // three CJK characters
    "\xF0\x9F\x98\x80 smile",                          // a surrogate pair on the wire
    std::string(255, 'x'),                             // the longest Linux name
    [] {                                               // 85 CJK characters: 255 bytes
        std::string s;
        // 85 characters of three bytes each give 255 bytes.
        for (int i = 0; i < 85; ++i)
            s += "\xE6\x97\xA5";
        return s;
    }(),
    std::string(3000, 'L'),                            // longer than any one part of a reply
};

TEST(ListTextReader, ServerTextsOfAwkwardNamesReadAsADomReaderReadsThem) {
    const std::string text = ServerText(kAwkwardNames);
    std::vector<Item> expected;
    ASSERT_TRUE(DomRead(text, "file_list", expected));
    // Four items per name, as ServerText builds them.
    ASSERT_EQ(expected.size(), kAwkwardNames.size() * 4);
    // The names come back exactly as they were (the escaping is undone).
    for (size_t i = 0; i < kAwkwardNames.size(); ++i) {
        std::string want = kAwkwardNames[i];
        EXPECT_EQ(expected[i * 4].name, want);
        // i * 4 is the folder and i * 4 + 2 the file with the same name inside it, one level
        // deeper.
        EXPECT_EQ(expected[i * 4 + 2].name, want);
        EXPECT_EQ(expected[i * 4 + 2].depth, 2u);
    }
    const std::string wire = TrovUtil::ToUtf16LE(text);
    ASSERT_FALSE(wire.empty());
    // Sizes 1, 3 and 5 split UTF-16 units in half; the larger sizes and the whole wire read in few
    // pieces.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{64}, size_t{4097},
                         size_t{65528}, wire.size()}) {
        std::vector<Item> got;
        ASSERT_TRUE(PiecewiseRead(wire, "file_list", piece, got)) << piece;
        EXPECT_EQ(got, expected) << "pieces of " << piece;
    }
}

TEST(ListTextReader, LenientFormsAndMalformedTextsAsTheDomReader) {
    const std::string d = "<?xml version=\"1.0\" ?>";
    struct Case {
        const char* what;
        std::string text;
        // domDiffers marks a case where only the piecewise reader's result is checked.
        bool ok;  // also what the DOM reader says, unless domDiffers
        bool domDiffers = false;
    };
    const Case cases[] = {
        {"single quotes, spaces around =", d + "<file_list><item name = 'a\"b' type='1'/></file_list>", true},
        {"comments, PIs, CDATA and text",
         d + "<!-- c --><file_list> x <!-- <item name='no'/> --><?pi <item?>"
             "<![CDATA[<item name='no'/>]]><item name='yes'/></file_list><!-- end -->", true},
        {"other elements hide their items",
         d + "<file_list><other><item name='no'/></other><item name='yes'><x/><item name='c'/>"
             "</item></file_list>", true},
        {"references", d + "<file_list><item name='&lt;&#65;&#x42;&#x1F600;&amp;&bogus;&#;&'/></file_list>", true},
        {"literal white space in values", d + "<file_list><item name='a\tb\nc\r\nd\re'/></file_list>", true},
        {"numbers the DOM way",
         d + "<file_list><item name='n' size=' 0x1F' ctime='+12' utime='-5' "
             "atime='99999999999999999999999' type=' 1 ' hidden='1x'/></file_list>", true},
        {"first of a repeated attribute", d + "<file_list><item name='a' name='b'/></file_list>", true},
        {"unknown attributes", d + "<file_list><item zz='1' name='q' dir='\\x\\'/></file_list>", true},
        {"self-closed root", d + "<file_list/>", true},
        {"root after another element", "<other/><file_list><item name='r'/></file_list>", true},
        {"second root ignored", "<file_list><item name='1'/></file_list><file_list><item name='2'/></file_list>", true},
        {"white space around", "  \n" + d + "<file_list ></file_list >\n", true},
        {"wrong root", d + "<search_result><item name='a'/></search_result>", false},
        {"no root at all", d + "<!-- nothing -->", false},
        {"mismatched end", d + "<file_list><item name='a'></file_list></item>", false},
        {"unclosed", d + "<file_list><item name='a'>", false},
        {"cut inside a tag", d + "<file_list><item name='a", false},
        {"unquoted value", d + "<file_list><item name=a/></file_list>", false},
        {"attributes run together", d + "<file_list><item name='a'type='1'/></file_list>", false},
        {"empty tag", d + "<file_list><></file_list>", false},
        {"end tag at top", "</file_list>", false},
        {"document type", "<!DOCTYPE file_list [<!ENTITY e 'x'>]><file_list/>", false, true},
    };
    // Each text is judged by the DOM reader first, and its items become the expectation.
    for (const Case& c : cases) {
        std::vector<Item> dom;
        const bool domOk = DomRead(c.text, "file_list", dom);
        if (!c.domDiffers) {
            ASSERT_EQ(domOk, c.ok) << c.what;
        }
        const std::string wire = TrovUtil::ToUtf16LE(c.text);
        // Pieces of 2 keep units whole, pieces of 6 split tags at odd places, and the whole wire
        // comes in one piece.
        for (size_t piece : {size_t{2}, size_t{6}, wire.size()}) {
            std::vector<Item> got;
            const bool ok = PiecewiseRead(wire, "file_list", piece, got);
            EXPECT_EQ(ok, c.ok) << c.what << ", pieces of " << piece;
            // Items are compared only when both the test and the reader expect success.
            if (ok && c.ok) {
                EXPECT_EQ(got, dom) << c.what << ", pieces of " << piece;
            }
        }
    }
}

TEST(ListTextReader, EmptyTextIsAnEmptyListAndAFailedItemStops) {
    // An empty text passes as an empty list, but a single space fails because it has no root.
    EXPECT_TRUE(CListTextReader::Read("", "file_list", nullptr));
    EXPECT_FALSE(CListTextReader::Read(" ", "file_list", nullptr));
    int calls = 0;
    // The callback returns ++calls < 1, which is false for the first item, so the read fails there
    // and the second item is never passed on.
    EXPECT_FALSE(CListTextReader::Read("<file_list><item/><item/></file_list>", "file_list",
                                       [&](const ListTextItem&) { return ++calls < 1; }));
    EXPECT_EQ(calls, 1);
    // A tag that never ends is refused once it passes the bound, not collected forever.
    CListTextReader reader("file_list", nullptr);
    ASSERT_TRUE(reader.Feed("<file_list><item name='"));
    const std::string chunk(65536, 'a');
    bool refused = false;
    // 64 KiB chunks go into an attribute value that never closes. The loop allows kMaxTagBytes
    // plus one more chunk, so refusal must come by then.
    for (size_t sent = 0; sent <= CListTextReader::kMaxTagBytes + chunk.size() && !refused;
         sent += chunk.size())
        refused = !reader.Feed(chunk);
    EXPECT_TRUE(refused);
}

TEST(ListTextReader, SearchResultsWithTheirFolders) {
    // Items here are self-closed and carry a dir attribute, which file lists from ServerText do
    // not.
    std::string xml(kXmlDeclaration);
    xml += "<search_result>";
    CLocalFileTimes times;
    for (const std::string& n : kAwkwardNames) {
        AppendListItemStart(xml, Entry(n, false, 5, 133000000000000000ull), times);
        AppendXmlAttr(xml, "dir", "box\\" + n + "\\");
        xml += " />";
    }
    xml += "</search_result>";
    std::vector<Item> expected, got;
    ASSERT_TRUE(DomRead(xml, "search_result", expected));
    ASSERT_TRUE(PiecewiseRead(TrovUtil::ToUtf16LE(xml), "search_result", 65528, got));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(got.back().dir, "box\\" + kAwkwardNames.back() + "\\");
}

TEST(ListTextReader, HundredThousandEntries) {
    std::vector<std::string> names;
    // Every seventh name has an ampersand and a multi-byte character, so escapes and multi-byte
    // text are found throughout the 100 000 items.
    for (int i = 0; i < 25000; ++i)
        names.push_back("photo_" + std::to_string(i) + (i % 7 == 0 ? " & caf\xC3\xA9" : ".jpg"));
    const std::string text = ServerText(names);  // four items per name
    std::vector<Item> expected, got;
    ASSERT_TRUE(DomRead(text, "file_list", expected));
    ASSERT_EQ(expected.size(), 100000u);
    ASSERT_TRUE(PiecewiseRead(TrovUtil::ToUtf16LE(text), "file_list", 65528, got));
    EXPECT_EQ(got, expected);
}

// The listing's local times, looked up once per quarter hour, equal the one-by-one conversion
// in zones with summer time, with a 45-minute offset and with a 30-minute summer shift,
// across a whole year (every 7 minutes and 13 seconds, so every quarter is met at odd
// moments) and at the ends of the FILETIME range.
TEST(LocalFileTimes, EqualTheConversionOfEachTime) {
    // TZ is saved so that it can be put back, or removed again, after the zones are tried.
    const char* before = getenv("TZ");
    const std::string saved = before ? before : "";
    for (const char* zone : {"Europe/Berlin", "Asia/Kathmandu", "Australia/Lord_Howe", "UTC"}) {
        setenv("TZ", zone, 1);
        tzset();
        CLocalFileTimes times;
        const auto check = [&](uint64_t v) {
            TrovUtil::FILETIME ft, local;
            ft.dwLowDateTime = static_cast<uint32_t>(v);
            ft.dwHighDateTime = static_cast<uint32_t>(v >> 32);
            TrovUtil::CMisc::FileTimeToLocalFileTime(ft, local);
            ASSERT_EQ(times.Of(ft), TrovUtil::CMisc::FileTimeToUINT64(local)) << zone << " " << v;
        };
        // Seconds since 1970 plus the 11644473600 seconds from 1601 to 1970, times ten million,
        // gives a FILETIME value.
        const uint64_t y2024 = (1704067200ull + 11644473600ull) * 10000000ull;
        for (uint64_t s = 0; s < 366ull * 86400; s += 433)
            check(y2024 + s * 10000000ull + 1234567);
        // Zero, one, one hour, the largest value, 1 << 63 and (1 << 62) + 5: the ends of the range
        // and beyond the high bit.
        for (uint64_t v : {uint64_t{0}, uint64_t{1}, uint64_t{10000000} * 3600,
                           ~uint64_t{0}, uint64_t{1} << 63, (uint64_t{1} << 62) + 5})
            check(v);
    }
    if (before)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(Utf16LEDecoder, PiecesSplitAnywhereDecodeAsTheWhole) {
    const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80z\xE6\x97\xA5";
    // A zero unit and "tail" follow the text, and decoding must stop at the zero unit.
    const std::string wire = TrovUtil::ToUtf16LE(text) + std::string("\0\0tail", 6);
    // Every piece size from 1 to the whole wire, so every split of a unit or a surrogate pair is
    // met.
    for (size_t piece = 1; piece <= wire.size(); ++piece) {
        TrovUtil::CUtf16LEDecoder decoder;
        std::string out;
        for (size_t at = 0; at < wire.size(); at += piece)
            ASSERT_TRUE(decoder.Feed(wire.data() + at, std::min(piece, wire.size() - at), out));
        EXPECT_TRUE(decoder.Finish());
        EXPECT_EQ(out, text) << piece;  // nothing after the zero unit
    }
    // Long ASCII runs (read eight bytes at a time) with a zero unit and a wide unit in them.
    for (size_t at = 0; at < 24; ++at) {
        std::string ascii(40, 'q');
        std::string wide = TrovUtil::ToUtf16LE(ascii);
        // Setting the high byte makes that unit 0x0171, which is C5 B1 in UTF-8.
        wide[2 * at + 1] = '\x01';  // U+0171
        std::string zeroed = TrovUtil::ToUtf16LE(ascii);
        // Zeroing the low byte makes a zero unit, so the output ends just before it, with at
        // copies of 'q'.
        zeroed[2 * at] = '\0';
        std::string outWide, outZero;
        TrovUtil::CUtf16LEDecoder a, b;
        ASSERT_TRUE(a.Feed(wide.data(), wide.size(), outWide));
        ASSERT_TRUE(b.Feed(zeroed.data(), zeroed.size(), outZero));
        EXPECT_EQ(outWide, std::string(at, 'q') + "\xC5\xB1" + std::string(39 - at, 'q'));
        EXPECT_EQ(outZero, std::string(at, 'q'));
        EXPECT_EQ(TrovUtil::ToUtf16LE(outWide), wide);
    }
    TrovUtil::CUtf16LEDecoder cut;
    std::string out;
    ASSERT_TRUE(cut.Feed("\x3D\xD8", 2, out));  // a high surrogate and then the end
    EXPECT_FALSE(cut.Finish());
    TrovUtil::CUtf16LEDecoder lone;
    // A low surrogate with no high one before it is refused by Feed itself.
    EXPECT_FALSE(lone.Feed("\x00\xDC", 2, out));
}

// A sink that keeps the items of a listing as they arrive.
class ItemSink : public IReplyTextSink {
public:
    // Restart drops the items already kept and resets the reader, so a reply that starts over is
    // not added to the one it replaces.
    ItemSink()
        : m_reader("file_list", [this](const ListTextItem& t) {
              items.push_back(ItemOf(t));
              return true;
          }) {}
    void Restart() override {
        ++restarts;
        items.clear();
        m_reader.Reset();
    }
    bool Feed(std::string_view utf8) override { return m_reader.Feed(utf8); }
    bool Finish() override { return m_reader.Finish(); }
    std::vector<Item> items;
    int restarts = 0;

private:
    CListTextReader m_reader;
};

class ListSinkTest : public MemberFixture {};

TEST_F(ListSinkTest, ARealListingThroughTheSinkEqualsTheKeptText) {
    MakeDirs(Drive("box"));
    for (const std::string& n : kAwkwardNames) {
        // Names longer than 255 bytes or holding '/' cannot be Linux file names and are left out.
        if (n.size() > 255 || n.find('/') != std::string::npos)
            continue;
        WriteFile(Drive("box/" + n), n);
        MakeDirs(Drive("box/d " + std::to_string(n.size())));
    }
    for (int i = 0; i < 3000; ++i)  // several parts
        WriteFile(Drive("box/f" + std::to_string(i)), "");
    SetOpenBoxes({"box"});
    CGetFileListCommand kept;
    // Without a sink the command keeps the whole text, which GetData returns and the DOM reader
    // reads.
    kept.Begin(kRemoteIP, RemotePort(), 1, "box", 1, 0);
    ASSERT_EQ(kept.GetLastError(), 0u);
    std::vector<Item> expected;
    ASSERT_TRUE(DomRead(kept.GetData(), "file_list", expected));
    ItemSink sink;
    CGetFileListCommand streamed;
    streamed.SetTextSink(&sink);
    streamed.Begin(kRemoteIP, RemotePort(), 1, "box", 1, 0);
    ASSERT_EQ(streamed.GetLastError(), 0u);
    // With a sink the text goes only to the sink, so GetData is empty.
    EXPECT_EQ(streamed.GetData(), "");
    // Listing a folder's entries reads the folder: its access time may move between the two.
    for (std::vector<Item>* items : {&sink.items, &expected}) {
        for (Item& i : *items)
            i.atime = 0;
    }
    EXPECT_EQ(sink.items, expected);
    // One restart even though nothing was lost: the sink is restarted as the reply begins.
    EXPECT_EQ(sink.restarts, 1);
}

TEST(ListSink, AConnectionLostMidwayStartsTheSinkAfresh) {
    const std::string text = "<file_list><item name='x'/><item name='y'/></file_list>";
    const std::string wire = TrovUtil::ToUtf16LE(text);
    // The script runs once for each connection the command makes, and connection counts them from
    // zero.
    ScriptServer server([&](int fd, int connection) {
        ScriptServer::ReadPacket(fd);
        ScriptServer::Write(
            fd, Frame(CMD_GET_FILE_LIST, PACKET_DATA, U32Request(static_cast<uint32_t>(wire.size()))));
        ScriptServer::ReadPacket(fd);
        // The first connection sends half and is then closed.
        const size_t half = connection == 0 ? 30 : wire.size();
        ScriptServer::Write(fd, Frame(connection == 0 ? CMD_GET_FILE_LIST : CMD_GET_FILE_LIST,
                                      connection == 0 ? PACKET_DATA : PACKET_END,
                                      std::vector<uint8_t>(wire.begin(), wire.begin() + half)));
        if (connection != 0)
            ScriptServer::ReadPacket(fd);
    });
    ItemSink sink;
    CGetFileListCommand cmd;
    cmd.SetTextSink(&sink);
    cmd.Begin("127.0.0.1", server.port(), 1, "", 1, 0);
    ASSERT_EQ(cmd.GetLastError(), 0u);
    // Only the second connection's items stay, because the restart dropped the partial first read.
    ASSERT_EQ(sink.items.size(), 2u);
    EXPECT_EQ(sink.items[1].name, "y");
    // One restart as the first reply begins and one after the reconnect.
    EXPECT_EQ(sink.restarts, 2);
}

}  // namespace
}  // namespace TrovTest
