// Where the home folder comes from: command line, environment, XDG default.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "util/config/HomeFolder.h"

using namespace TrovUtil;

namespace {

// Records whether a variable was set and what it held, and restores exactly that on destruction,
// so a test's setenv and unsetenv calls do not reach later tests.
struct EnvGuard {
    explicit EnvGuard(const char* name) : m_name(name) {
        const char* v = getenv(name);
        m_had = v != nullptr;
        if (v) m_value = v;
    }
    ~EnvGuard() {
        if (m_had)
            setenv(m_name, m_value.c_str(), 1);
        else
            unsetenv(m_name);
    }
    const char* m_name;
    bool m_had;
    std::string m_value;
};

}  // namespace

// Order traced here: --home, whether separate or joined with '=', beats QUILLORA_HOME. That beats
// an absolute XDG_DATA_HOME plus "quillora", which beats HOME plus ".local/share/quillora".
// Trailing slashes are dropped each time.
TEST(HomeFolder, ResolutionOrder) {
    EnvGuard g1("QUILLORA_HOME"), g2("XDG_DATA_HOME"), g3("HOME");
    setenv("HOME", "/home/u", 1);
    unsetenv("QUILLORA_HOME");
    unsetenv("XDG_DATA_HOME");
    const char* none[] = {"quillora"};
    EXPECT_EQ(ResolveHomeFolder(1, none), "/home/u/.local/share/quillora");
    setenv("XDG_DATA_HOME", "/data/", 1);
    EXPECT_EQ(ResolveHomeFolder(1, none), "/data/quillora");
    setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored, as XDG says
    EXPECT_EQ(ResolveHomeFolder(1, none), "/home/u/.local/share/quillora");
    setenv("QUILLORA_HOME", "/q/home/", 1);
    EXPECT_EQ(ResolveHomeFolder(1, none), "/q/home");
    const char* sep[] = {"quillora", "--home", "/cli"};
    EXPECT_EQ(ResolveHomeFolder(3, sep), "/cli");
    const char* joined[] = {"quillora", "--home=/cli2/"};
    EXPECT_EQ(ResolveHomeFolder(2, joined), "/cli2");
}

TEST(HomeFolder, MiscIniAndTempFolder) {
    // The trailing slash is dropped before Misc.ini is joined, so no double slash appears.
    SetHomeFolder("/x/home/");
    EXPECT_EQ(MiscIniPath(), "/x/home/Misc.ini");
    const std::string tmp = TempFolder();
    struct stat st {};
    // lstat does not follow a link, so the temporary folder must itself be a directory, with no
    // group or other permission bits.
    ASSERT_EQ(lstat(tmp.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
}
