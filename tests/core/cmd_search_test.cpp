// The search against real servers on loopback with a temporary shared drive: matches and
// their dir attributes read back with an XML reader (special and non-ASCII names too), the
// exact empty result, results longer than one packet, the box rule for a remote peer, and
// the bounded query.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pugixml.hpp>
#include <set>
#include <string>
#include <tuple>

#include "core/command/SearchFileCommand.h"
#include "tests/core/support/MemberFixture.h"

namespace {

using namespace TrovCore;
using TrovTest::MakeDirs;
using TrovTest::WriteFile;

// Key for a result set: ordering by dir first groups matches by folder, and with == the whole set
// compares at once, so the tests do not depend on the order in which the server sends items.
struct Match {
    std::string name, type, dir;
    bool operator<(const Match& o) const {
        return std::tie(dir, name, type) < std::tie(o.dir, o.name, o.type);
    }
    bool operator==(const Match& o) const {
        return name == o.name && type == o.type && dir == o.dir;
    }
};

// Reads the search_result document and collects each item's name, type and dir. A parse failure is
// reported together with the raw text, and whatever items were read are still returned. Duplicate
// items collapse into one.
std::set<Match> Parse(const std::string& text) {
    std::set<Match> out;
    pugi::xml_document doc;
    const pugi::xml_parse_result ok = doc.load_string(text.c_str());
    EXPECT_TRUE(ok) << ok.description() << "\n" << text;
    for (pugi::xml_node item : doc.child("search_result").children("item"))
        out.insert({item.attribute("name").value(), item.attribute("type").value(),
                    item.attribute("dir").value()});
    return out;
}

class SearchTest : public TrovTest::MemberFixture {
protected:
    // Only "box" is open. Inside it, matches sit at three depths, one name needs XML escaping and
    // one is non-ASCII. The closed box, the drive top and the receive folder each hold a "report"
    // file, so each scope rule has a file that would show if the rule failed.
    void SetUp() override {
        MemberFixture::SetUp();
        MakeDirs(Drive("box/sub/deep"));
        MakeDirs(Drive("closed"));
        WriteFile(Drive("box/Report2024.XLS"), "12345");
        WriteFile(Drive("box/sub/report.txt"), "r");
        WriteFile(Drive("box/sub/deep/memo.txt"), "m");
        WriteFile(Drive("box/a&b <c> \"q\".txt"), "x");
        WriteFile(Drive("box/sub/年次レポート.txt"), "j");
        WriteFile(Drive("closed/report-secret.txt"), "s");
        WriteFile(Drive("top-report.txt"), "t");
        WriteFile(Recv() + "/report-recv.txt", "v");
        SetOpenBoxes({"box"});
    }

    // Runs one search and returns the error code, with the reply text in text. The reply is read
    // straight after Begin; the transfer tests that pass 0 in this position wait with WaitEnded
    // instead.
    uint32_t Search(const char* ip, uint32_t port, const std::string& folder,
                    const std::string& query, std::string& text) {
        CSearchFileCommand c;
        c.Begin(ip, port, folder, query, 1, 0);
        text = c.GetData();
        return c.GetLastError();
    }
};

// Matching ignores case ("report" finds Report2024.XLS), NOT drops the XLS file, and OR unites
// both terms. Folders come back with type "1" and files with "2". dir is the backslash path of the
// containing folder with a trailing backslash, or empty at the drive root.
TEST_F(SearchTest, MatchesAcrossTheTree) {
    struct Case {
        const char* folder;
        const char* query;
        std::set<Match> expected;
    } cases[] = {
        {"box", "report", {{"Report2024.XLS", "2", "box\\"}, {"report.txt", "2", "box\\sub\\"}}},
        {"box", "report NOT xls", {{"report.txt", "2", "box\\sub\\"}}},
        {"box",
         "memo OR deep",
         {{"deep", "1", "box\\sub\\"}, {"memo.txt", "2", "box\\sub\\deep\\"}}},
        {"box\\sub", "レポート", {{"年次レポート.txt", "2", "box\\sub\\"}}},
        {"box", "&b <c> \"q", {{"a&b <c> \"q\".txt", "2", "box\\"}}},
        // The drive root, for a remote peer: only the open boxes, the boxes themselves too.
        {"",
         "box OR report",
         {{"box", "1", ""}, {"Report2024.XLS", "2", "box\\"}, {"report.txt", "2", "box\\sub\\"}}},
    };
    // SCOPED_TRACE labels any failure with its folder and query, because every case runs in the
    // same loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " / " + c.query);
        std::string text;
        ASSERT_EQ(Search(kRemoteIP, RemotePort(), c.folder, c.query, text), 0u);
        EXPECT_EQ(Parse(text), c.expected);
    }
}

TEST_F(SearchTest, ItemAttributesAndTheEmptyResult) {
    std::string text;
    ASSERT_EQ(Search(kRemoteIP, RemotePort(), "box", "2024", text), 0u);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(text.c_str()));
    pugi::xml_node item = doc.child("search_result").child("item");
    // The size attribute is the byte count of the "12345" written in SetUp.
    EXPECT_STREQ(item.attribute("size").value(), "5");
    for (const char* t : {"ctime", "utime", "atime"})
        EXPECT_GT(std::stoull(item.attribute(t).value()), 116444736000000000ull) << t;
    // rfind at position 0 is a prefix test: the reply starts with the declaration and runs
    // straight into the first item, with no whitespace in between.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" ?><search_result><item name=", 0), 0u) << text;

    ASSERT_EQ(Search(kRemoteIP, RemotePort(), "box", "nothing-like-this", text), 0u);
    // No match still yields a complete, empty search_result element and code 0, not an error.
    EXPECT_EQ(text, "<?xml version=\"1.0\" ?><search_result></search_result>");
}

TEST_F(SearchTest, RemotePeerSearchesOnlyWhatItMayReach) {
    std::string text;
    // A closed box, a missing folder and a ".." path out of the open box all give the same
    // NOT_FOUND, so a closed box looks exactly like a missing one.
    EXPECT_EQ(Search(kRemoteIP, RemotePort(), "closed", "", text), NOT_FOUND);
    EXPECT_EQ(Search(kRemoteIP, RemotePort(), "missing", "", text), NOT_FOUND);
    EXPECT_EQ(Search(kRemoteIP, RemotePort(), "box\\..\\closed", "", text), NOT_FOUND);
    // An empty query matches every entry the peer may reach.
    ASSERT_EQ(Search(kRemoteIP, RemotePort(), "", "", text), 0u);
    const std::set<Match> all = Parse(text);
    EXPECT_EQ(all.size(), 8u);  // the box and its seven entries
    for (const Match& m : all) {
        // Only the box itself may have an empty dir; every other match must lie under box\, so
        // nothing from the closed box or the drive top leaks in.
        const bool theBox = m.name == "box" && m.dir.empty();
        EXPECT_TRUE(theBox || m.dir.rfind("box\\", 0) == 0) << m.name << " in " << m.dir;
    }
    // The receive folder by its absolute path: dir is that local path.
    ASSERT_EQ(Search(kRemoteIP, RemotePort(), Recv(), "report", text), 0u);
    // This dir takes the local form, Recv() followed by "/", not the backslash form used for drive
    // paths.
    EXPECT_EQ(Parse(text), (std::set<Match>{{"report-recv.txt", "2", Recv() + "/"}}));
    // This PC's own program searches the whole drive.
    ASSERT_EQ(Search(kLocalIP, LocalPort(), "", "secret OR top-report", text), 0u);
    // The local program also reaches the closed box and the drive top, where dir is empty.
    EXPECT_EQ(Parse(text), (std::set<Match>{{"report-secret.txt", "2", "closed\\"},
                                            {"top-report.txt", "2", ""}}));
}

TEST_F(SearchTest, ResultLongerThanOnePacket) {
    // Each name is more than 150 bytes long, so 400 items are enough to pass the size of one part.
    const std::string pad(150, 'p');
    for (int i = 0; i < 400; ++i)
        WriteFile(Drive("box/sub/deep/") + "many" + std::to_string(i) + pad, "");
    std::string text;
    ASSERT_EQ(Search(kRemoteIP, RemotePort(), "box", "many", text), 0u);
    EXPECT_GT(text.size(), 65528u);  // more than one part, in UTF-8 already
    // All 400 items parsing back shows that the parts were joined into one well-formed document.
    EXPECT_EQ(Parse(text).size(), 400u);
}

TEST_F(SearchTest, OverlongQueryIsRefused) {
    std::string text;
    // A query of 1024 characters is the longest accepted. This one matches nothing but still
    // returns 0, and one more character gives GENERAL_ERROR.
    const std::string limit(1024, 'q');
    EXPECT_EQ(Search(kRemoteIP, RemotePort(), "box", limit, text), 0u);
    EXPECT_EQ(Search(kRemoteIP, RemotePort(), "box", limit + "q", text), GENERAL_ERROR);
}

}  // namespace
