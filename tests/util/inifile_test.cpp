// Settings files with profile-function semantics.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/TempDir.h"
#include "util/config/IniFile.h"

using namespace TrovUtil;

// The file uses CRLF line ends and a leading comment, and the reads must still find keys by
// section and name without regard to case.
TEST(IniFile, ReadsValuesWithDefaults) {
    TrovTest::TempDir dir;
    const std::string ini = dir / "Misc.ini";
    TrovTest::WriteFile(ini,
                        "; comment\r\n[MISC]\r\nLOGLEVEL = -1\r\nTROV_DRIVE=\"/srv/x/\"\r\n"
                        "NAME=  spaced value  \r\nNUM=12abc\r\nWORD=abc\r\n[OTHER]\r\nA=1\r\n");
    EXPECT_EQ(CIniFile::GetProfileInt("MISC", "LOGLEVEL", 0, ini), -1);
    EXPECT_EQ(CIniFile::GetProfileInt("misc", "loglevel", 0, ini), -1);  // names ignore case
    // GetProfileInt reads leading digits, so "12abc" gives 12. A value with no digits gives 0, not
    // the default, which applies only when the key is missing from that section.
    EXPECT_EQ(CIniFile::GetProfileInt("MISC", "NUM", 0, ini), 12);
    EXPECT_EQ(CIniFile::GetProfileInt("MISC", "WORD", 7, ini), 0);
    EXPECT_EQ(CIniFile::GetProfileInt("MISC", "MISSING", 7, ini), 7);
    EXPECT_EQ(CIniFile::GetProfileInt("MISC", "A", 7, ini), 7);  // other section
    // Surrounding quotes are removed and, on the next line, surrounding spaces are trimmed while
    // inner ones stay.
    EXPECT_EQ(CIniFile::GetProfileString("MISC", "TROV_DRIVE", "", ini), "/srv/x/");
    EXPECT_EQ(CIniFile::GetProfileString("MISC", "NAME", "", ini), "spaced value");
    // The size counts a terminator, so a size of 4 keeps three characters.
    EXPECT_EQ(CIniFile::GetProfileString("MISC", "NAME", "", ini, 4), "spa");
    EXPECT_EQ(CIniFile::GetProfileString("MISC", "X", "dflt", ini), "dflt");
    // A file that does not exist gives the default, as a missing key does.
    EXPECT_EQ(CIniFile::GetProfileString("MISC", "X", "dflt", dir / "none.ini"), "dflt");
}

TEST(IniFile, WritesKeepOtherLines) {
    TrovTest::TempDir dir;
    const std::string ini = dir / "Misc.ini";
    TrovTest::WriteFile(ini, "# keep me\n[MISC]\nA=1\n\n[OTHER]\nB=2\n");
    ASSERT_EQ(CIniFile::WriteProfileString("MISC", "a", "10", ini), 1);
    ASSERT_EQ(CIniFile::WriteProfileString("MISC", "C", "3", ini), 1);
    ASSERT_EQ(CIniFile::WriteProfileString("NEW", "D", "4", ini), 1);
    // An existing key is rewritten in place with the file's own spelling "A". A new key goes at
    // the end of its section, before the blank line, and a new section goes at the end of the
    // file.
    EXPECT_EQ(TrovTest::ReadFile(ini), "# keep me\n[MISC]\nA=10\nC=3\n\n[OTHER]\nB=2\n[NEW]\nD=4\n");
    ASSERT_EQ(CIniFile::DeleteProfileKey("MISC", "C", ini), 1);
    ASSERT_EQ(CIniFile::DeleteProfileSection("OTHER", ini), 1);
    // Removing the OTHER section drops its header and keys but keeps the blank line that came
    // before it.
    EXPECT_EQ(TrovTest::ReadFile(ini), "# keep me\n[MISC]\nA=10\n\n[NEW]\nD=4\n");
    // A value holding a line break is refused with 0.
    EXPECT_EQ(CIniFile::WriteProfileString("MISC", "E", "two\nlines", ini), 0);
}

TEST(IniFile, CreatesMissingFile) {
    TrovTest::TempDir dir;
    const std::string ini = dir / "Misc.ini";
    ASSERT_EQ(CIniFile::WriteProfileString("MISC", "SOFTWARE_TYPE", "1", ini), 1);
    EXPECT_EQ(CIniFile::GetProfileInt("MISC", "SOFTWARE_TYPE", 0, ini), 1);
    // No folders are created for a missing path, so the write fails with 0.
    EXPECT_EQ(CIniFile::WriteProfileString("MISC", "K", "v", dir / "no/such/dir/x.ini"), 0);
}

// A new file is readable by everyone; a file made private stays private when rewritten (it
// may hold a pass phrase).
TEST(IniFile, RewriteKeepsTheFilesMode) {
    TrovTest::TempDir dir;
    const std::string ini = dir / "Misc.ini";
    // Gives the file's permission bits, or 0 if it cannot be stat'ed.
    const auto mode = [&] {
        struct stat st {};
        return ::stat(ini.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0u;
    };
    ASSERT_EQ(CIniFile::WriteProfileString("MISC", "A", "1", ini), 1);
    EXPECT_EQ(mode(), 0644u);
    ASSERT_EQ(::chmod(ini.c_str(), 0600), 0);
    ASSERT_EQ(CIniFile::WriteProfileString("MISC", "B", "2", ini), 1);
    EXPECT_EQ(mode(), 0600u);
}
