// Members by address: which texts are a PC's IPv4 address, adding and removing addresses in
// the member file with everything else in it kept, a damaged file left untouched, and a save
// that fails leaving the old file as it was. The file read back is what discovery reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/discovery/MemberDiscovery.h"
#include "app/discovery/MemberFileEdit.h"
#include "tests/support/TempDir.h"
#include "util/fs/AtomicFile.h"

using TrovApp::MemberEdit;
using TrovTest::ReadFile;
using TrovTest::TempDir;
using TrovTest::WriteFile;

namespace {

// Reads the file through discovery's own reader and expects that read to succeed, so a file that
// discovery cannot parse fails the calling test; the addresses come back in file order.
std::vector<std::string> Discovered(const std::string& path) {
    std::vector<std::string> ips;
    EXPECT_TRUE(TrovApp::CMemberDiscovery::ReadMemberFile(path, ips));
    return ips;
}

}  // namespace

// Loopback and other dotted quads are accepted. The all-zero and all-ones addresses, the 224–239
// range, three parts, an octet over 255, a leading zero, surrounding spaces, IPv6 and names are
// refused.
TEST(MemberFileEditTest, AddressesOfAPc) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"192.168.1.20", true}, {"10.0.0.1", true},       {"127.0.77.11", true},
        {"0.0.0.0", false},     {"255.255.255.255", false}, {"224.0.0.251", false},
        {"239.1.2.3", false},   {"192.168.1", false},     {"192.168.1.256", false},
        {"01.2.3.4", false},    {" 1.2.3.4", false},      {"1.2.3.4 ", false},
        {"::1", false},         {"", false},              {"pc.example", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TrovApp::IsMemberAddress(c.text), c.ok) << c.text;
}

TEST(MemberFileEditTest, AddAndRemoveKeepTheRest) {
    TempDir dir;
    const std::string path = dir / "Member.xml";
    // A missing file: added to a new one.
    EXPECT_EQ(TrovApp::AddMemberAddress(path, "192.168.1.20"), MemberEdit::Done);
    EXPECT_EQ(Discovered(path), std::vector<std::string>{"192.168.1.20"});
    // rfind at position 0 returning 0 means the new file begins with the XML declaration.
    EXPECT_EQ(ReadFile(path).rfind("<?xml version=\"1.0\"?>", 0), 0u) << ReadFile(path);

    // The comment and the extra note attribute, with its escaped ampersand, are what the checks
    // below expect to survive every edit.
    WriteFile(path,
              "<?xml version=\"1.0\"?>\n<!-- the office -->\n<Member ip=\"10.0.0.1\" note=\"a &amp; "
              "b\"/>\n<Member ip=\"10.0.0.2\"/>\n");
    EXPECT_EQ(TrovApp::AddMemberAddress(path, "10.0.0.3"), MemberEdit::Done);
    EXPECT_EQ(TrovApp::AddMemberAddress(path, "10.0.0.1"), MemberEdit::Unchanged);
    EXPECT_EQ(TrovApp::AddMemberAddress(path, "10.0.0.300"), MemberEdit::BadAddress);
    EXPECT_EQ(Discovered(path), (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
    EXPECT_EQ(TrovApp::RemoveMemberAddress(path, "10.0.0.2"), MemberEdit::Done);
    // A second removal of the same address finds nothing and reports Unchanged.
    EXPECT_EQ(TrovApp::RemoveMemberAddress(path, "10.0.0.2"), MemberEdit::Unchanged);
    EXPECT_EQ(Discovered(path), (std::vector<std::string>{"10.0.0.1", "10.0.0.3"}));
    const std::string text = ReadFile(path);
    EXPECT_NE(text.find("the office"), std::string::npos) << text;
    EXPECT_NE(text.find("note=\"a &amp; b\""), std::string::npos) << text;

    std::vector<std::string> ips;
    // The edit module's reader must agree with discovery's reader on the same file.
    ASSERT_TRUE(TrovApp::ReadMemberAddresses(path, ips));
    EXPECT_EQ(ips, (std::vector<std::string>{"10.0.0.1", "10.0.0.3"}));
}

TEST(MemberFileEditTest, DamagedFileAndFailedSaveLoseNothing) {
    TempDir dir;
    const std::string path = dir / "Member.xml";
    // The element is never closed, so reading fails, both edits report Unreadable, and the bytes
    // stay exactly as written.
    const std::string damaged = "<?xml version=\"1.0\"?>\n<Member ip=\"10.0.0.1\"\n";
    WriteFile(path, damaged);
    std::vector<std::string> ips;
    EXPECT_FALSE(TrovApp::ReadMemberAddresses(path, ips));
    EXPECT_EQ(TrovApp::AddMemberAddress(path, "10.0.0.2"), MemberEdit::Unreadable);
    EXPECT_EQ(TrovApp::RemoveMemberAddress(path, "10.0.0.1"), MemberEdit::Unreadable);
    EXPECT_EQ(ReadFile(path), damaged);

    const std::string good = "<?xml version=\"1.0\"?>\n<Member ip=\"10.0.0.1\"/>\n";
    WriteFile(path, good);
    // The write fails after 10 bytes. The hook is cleared straight after the call so later writes
    // in the process are not affected.
    TrovUtil::Fs::SetAtomicWriteHook(TrovUtil::Fs::FailAfterBytes(10));
    const MemberEdit r = TrovApp::AddMemberAddress(path, "10.0.0.2");
    TrovUtil::Fs::SetAtomicWriteHook(nullptr);
    EXPECT_EQ(r, MemberEdit::SaveFailed);
    // The failed save leaves the earlier file byte for byte.
    EXPECT_EQ(ReadFile(path), good);
}
