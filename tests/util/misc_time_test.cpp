// CMisc file-time helpers.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/SkipOrFail.h"
#include "tests/support/TempDir.h"
#include "util/misc/Misc.h"

using TrovUtil::CMisc;
using TrovUtil::FILETIME;

// glibc's newlocale leaks its copy of LOCPATH (argz) when that variable is set, as the
// locale tests below do; that is glibc's, not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:__argz_add_sep\nleak:__argz_create_sep\n";
}

namespace {

constexpr uint64_t kTicksPerSecond = 10000000ULL;
constexpr uint64_t kUnixEpoch = 116444736000000000ULL;  // 1970-01-01 00:00:00 UTC
constexpr uint64_t k2006 = 127806878450000000ULL;       // 2006-01-02 15:04:05 UTC
constexpr uint64_t kMidnight2006 = k2006 - (15 * 3600 + 4 * 60 + 5) * kTicksPerSecond;

// Sets an environment variable for one scope and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        const char* old = getenv(name);
        if (old != nullptr) {
            m_had = true;
            m_old = old;
        }
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
        tzset();
    }
    ~ScopedEnv() {
        if (m_had) {
            setenv(m_name.c_str(), m_old.c_str(), 1);
        } else {
            unsetenv(m_name.c_str());
        }
        tzset();
    }

private:
    std::string m_name, m_old;
    bool m_had = false;
};

TEST(MiscTimeTest, FileTimeUint64RoundTrip) {
    for (uint64_t v :
         {uint64_t{0}, uint64_t{1}, kUnixEpoch, (uint64_t{1} << 32) + 2, ~uint64_t{0}}) {
        const FILETIME ft = CMisc::UINT64ToFileTime(v);
        EXPECT_EQ(ft.dwLowDateTime, static_cast<uint32_t>(v));
        EXPECT_EQ(ft.dwHighDateTime, static_cast<uint32_t>(v >> 32));
        EXPECT_EQ(CMisc::FileTimeToUINT64(ft), v);
    }
    FILETIME ft;
    ft.dwHighDateTime = 1;
    ft.dwLowDateTime = 2;
    EXPECT_EQ(CMisc::FileTimeToUINT64(ft), (uint64_t{1} << 32) + 2);
}

TEST(MiscTimeTest, FileTimeToStringTable) {
    struct Case {
        uint64_t ft;
        std::string text;
    };
    const std::vector<Case> cases = {
        {0, "1601/01/01 00:00:00"},
        {kTicksPerSecond - 1, "1601/01/01 00:00:00"},  // parts of a second are dropped
        {kUnixEpoch, "1970/01/01 00:00:00"},
        {133536836960000000ULL, "2024/02/29 12:34:56"},  // leap day
        {126227807990000000ULL, "2000/12/31 23:59:59"},
        {94405824000000000ULL, "1900/03/01 00:00:00"},  // 1900 is no leap year
        {2650467743990000000ULL, "9999/12/31 23:59:59"},
        {0x7FFFFFFFFFFFFFFFULL, "30828/09/14 02:48:05"},  // the largest convertible value
        {0x8000000000000000ULL, ""},                      // top bit set: cannot convert
        {~uint64_t{0}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CMisc::FileTimeToString(c.ft), c.text) << c.ft;
        EXPECT_EQ(CMisc::FileTimeToString(CMisc::UINT64ToFileTime(c.ft)), c.text) << c.ft;
    }
}

TEST(MiscTimeTest, FileTimeToStringHasNoTimeZoneChange) {
    ScopedEnv tz("TZ", "JST-9");
    EXPECT_EQ(CMisc::FileTimeToString(kUnixEpoch), "1970/01/01 00:00:00");
}

TEST(MiscTimeTest, FileTimeToLocalFileTimeAddsOffsetAtThatInstant) {
    FILETIME out;
    {
        ScopedEnv tz("TZ", "UTC0");
        CMisc::FileTimeToLocalFileTime(CMisc::UINT64ToFileTime(k2006), out);
        EXPECT_EQ(CMisc::FileTimeToUINT64(out), k2006);
    }
    {
        ScopedEnv tz("TZ", "JST-9");
        FILETIME& r = CMisc::FileTimeToLocalFileTime(CMisc::UINT64ToFileTime(k2006), out);
        EXPECT_EQ(&r, &out);
        EXPECT_EQ(CMisc::FileTimeToString(out), "2006/01/03 00:04:05");
    }
    {
        // Central Europe: +1 in winter, +2 in summer; the offset of the instant counts.
        ScopedEnv tz("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        CMisc::FileTimeToLocalFileTime(CMisc::UINT64ToFileTime(k2006), out);
        EXPECT_EQ(CMisc::FileTimeToString(out), "2006/01/02 16:04:05");
        const uint64_t july = 133648704000000000ULL;  // 2024-07-08 00:00:00 UTC
        ASSERT_EQ(CMisc::FileTimeToString(july), "2024/07/08 00:00:00");
        CMisc::FileTimeToLocalFileTime(CMisc::UINT64ToFileTime(july), out);
        EXPECT_EQ(CMisc::FileTimeToString(out), "2024/07/08 02:00:00");
    }
    {
        // Failures leave the out-argument as it was: top bit set, or before 1601 locally.
        ScopedEnv tz("TZ", "EST5");
        out = CMisc::UINT64ToFileTime(42);
        CMisc::FileTimeToLocalFileTime(CMisc::UINT64ToFileTime(0x8000000000000000ULL), out);
        EXPECT_EQ(CMisc::FileTimeToUINT64(out), 42u);
        CMisc::FileTimeToLocalFileTime(CMisc::UINT64ToFileTime(0), out);
        EXPECT_EQ(CMisc::FileTimeToUINT64(out), 42u);
    }
    {
        ScopedEnv tz("TZ", "JST-9");
        out = CMisc::UINT64ToFileTime(42);
        CMisc::FileTimeToLocalFileTime(CMisc::UINT64ToFileTime(0x7FFFFFFFFFFFFFFFULL), out);
        EXPECT_EQ(CMisc::FileTimeToUINT64(out), 42u);  // past the largest value
    }
}

TEST(MiscTimeTest, GetSystemTimeAsFileTimeIsNow) {
    const uint64_t before = (static_cast<uint64_t>(time(nullptr)) * kTicksPerSecond) + kUnixEpoch;
    const uint64_t now = CMisc::FileTimeToUINT64(CMisc::GetSystemTimeAsFileTime());
    const uint64_t after =
        (static_cast<uint64_t>(time(nullptr)) + 1) * kTicksPerSecond + kUnixEpoch;
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

TEST(MiscTimeTest, LocaleFormatsInCLocale) {
    ScopedEnv all("LC_ALL", "C");
    const FILETIME ft = CMisc::UINT64ToFileTime(k2006);
    EXPECT_EQ(CMisc::GetDateOfFormat(ft), "01/02/2006");  // D_FMT with the full year
    EXPECT_EQ(CMisc::GetTimeOfFormat(ft), "15:04:05");
    EXPECT_EQ(CMisc::FileTimeToLocalFormatString(ft), "01/02/2006 15:04:05");
    EXPECT_EQ(CMisc::FileTimeToLocalFormatString(k2006), "01/02/2006 15:04:05");
    // No time-zone conversion: callers pass local times.
    ScopedEnv tz("TZ", "JST-9");
    EXPECT_EQ(CMisc::FileTimeToLocalFormatString(k2006), "01/02/2006 15:04:05");
    // Midnight in "C" reads "00:00:00", which is not the "0:00:00" of the rule.
    EXPECT_EQ(CMisc::GetTimeOfFormat(CMisc::UINT64ToFileTime(kMidnight2006)), "00:00:00");
}

TEST(MiscTimeTest, LocaleFormatsFailOnUnconvertibleValue) {
    ScopedEnv all("LC_ALL", "C");
    const FILETIME bad = CMisc::UINT64ToFileTime(0x8000000000000000ULL);
    EXPECT_EQ(CMisc::GetDateOfFormat(bad), "");
    EXPECT_EQ(CMisc::GetTimeOfFormat(bad), "");
    EXPECT_EQ(CMisc::FileTimeToLocalFormatString(bad), " ");
}

TEST(MiscTimeTest, MissingLocaleFallsBackToC) {
    ScopedEnv all("LC_ALL", "xx_NOWHERE.UTF-8");
    EXPECT_EQ(CMisc::FileTimeToLocalFormatString(k2006), "01/02/2006 15:04:05");
}

// Locales compiled with localedef into a temporary LOCPATH: the environment's LC_TIME decides
// the texts. Each test builds only the locale it needs (CTest runs every test in its own
// process). Skipped where localedef or the locale sources are missing.
class MiscTimeLocaleTest : public ::testing::Test {
protected:
    // A locale whose time format is "H:mm:ss" (a common form for Japanese),
    // to show the "0:00:00" rule. "/" is the escape character of the source.
    static std::string HmsSource() {
        std::string src =
            "comment_char %\nescape_char /\n"
            "LC_TIME\n"
            "abday \"Sun\";\"Mon\";\"Tue\";\"Wed\";\"Thu\";\"Fri\";\"Sat\"\n"
            "day \"Sunday\";\"Monday\";\"Tuesday\";\"Wednesday\";\"Thursday\";\"Friday\";"
            "\"Saturday\"\n"
            "abmon \"Jan\";\"Feb\";\"Mar\";\"Apr\";\"May\";\"Jun\";\"Jul\";\"Aug\";\"Sep\";"
            "\"Oct\";\"Nov\";\"Dec\"\n"
            "mon \"January\";\"February\";\"March\";\"April\";\"May\";\"June\";\"July\";"
            "\"August\";\"September\";\"October\";\"November\";\"December\"\n"
            "d_t_fmt \"%Y-%m-%d %-H:%M:%S\"\nd_fmt \"%y-%m-%d\"\nt_fmt \"%-H:%M:%S\"\n"
            "am_pm \"AM\";\"PM\"\nt_fmt_ampm \"%I:%M:%S %p\"\n"
            "END LC_TIME\n";
        for (const char* cat : {"LC_IDENTIFICATION", "LC_CTYPE", "LC_NUMERIC", "LC_COLLATE",
                                "LC_MONETARY", "LC_MESSAGES", "LC_PAPER", "LC_NAME", "LC_ADDRESS",
                                "LC_TELEPHONE", "LC_MEASUREMENT"}) {
            src += std::string(cat) + "\ncopy \"en_US\"\nEND " + cat + "\n";
        }
        return src;
    }

    // Builds locale `name` (UTF-8) from the system source `input`, or from `source` text.
    bool Build(const std::string& name, const std::string& input, const std::string& source) {
        std::string in = input;
        if (!source.empty()) {
            in = m_dir / (name + ".src");
            TrovTest::WriteFile(in, source);
        }
        const std::string cmd =
            "localedef -i '" + in + "' -f UTF-8 '" + (m_dir / name) + "' >/dev/null 2>&1";
        return system(cmd.c_str()) == 0;
    }

    TrovTest::TempDir m_dir;
};

TEST_F(MiscTimeLocaleTest, GermanLocale) {
    if (!Build("de_DE.UTF-8", "de_DE", ""))
        TROV_SKIP_OR_FAIL_IN_CI("localedef cannot build de_DE (package locales)");
    ScopedEnv locpath("LOCPATH", m_dir.path().c_str());
    ScopedEnv all("LC_ALL", nullptr);
    ScopedEnv time("LC_TIME", "de_DE.UTF-8");
    EXPECT_EQ(CMisc::GetDateOfFormat(CMisc::UINT64ToFileTime(k2006)), "02.01.2006");
    EXPECT_EQ(CMisc::FileTimeToLocalFormatString(k2006), "02.01.2006 15:04:05");
}

TEST_F(MiscTimeLocaleTest, MidnightRuleInHourWithoutLeadingZeroLocale) {
    if (!Build("hms.UTF-8", "", HmsSource()))
        TROV_SKIP_OR_FAIL_IN_CI("localedef cannot build the test locale hms (package locales)");
    ScopedEnv locpath("LOCPATH", m_dir.path().c_str());
    ScopedEnv all("LC_ALL", "hms.UTF-8");
    EXPECT_EQ(CMisc::GetTimeOfFormat(CMisc::UINT64ToFileTime(k2006)), "15:04:05");
    EXPECT_EQ(CMisc::GetTimeOfFormat(CMisc::UINT64ToFileTime(kMidnight2006)), "");
    // The date then ends with the separating space.
    EXPECT_EQ(CMisc::FileTimeToLocalFormatString(kMidnight2006), "2006-01-02 ");
    // One second later the time shows.
    EXPECT_EQ(CMisc::FileTimeToLocalFormatString(kMidnight2006 + kTicksPerSecond),
              "2006-01-02 0:00:01");
}

}  // namespace
