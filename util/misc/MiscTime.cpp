// CMisc file-time helpers.
//
// FILETIME: 100-ns units since 1601-01-01 UTC, low half first. Calendar fields come from
// our own proleptic-Gregorian arithmetic (no time-zone change); "local time" adds the local
// UTC offset at that instant (localtime_r's tm_gmtoff). The locale-dependent texts use the
// user's LC_TIME locale from the environment (LC_ALL, LC_TIME, LANG; "C" when that locale is
// not installed):
//  - GetDateOfFormat: the locale's date format (nl_langinfo D_FMT) with the full year ("%Y"
//    for "%y") as the long form, e.g. "01/02/2006" in C and en_US, "02.01.2006" in de_DE,
//    "2006年01月02日" in ja_JP. glibc's locale data has no separate long-date format.
//  - GetTimeOfFormat: the locale's time format with seconds (T_FMT, e.g. "%H:%M:%S" or
//    "%I:%M:%S %p"); empty when the text is exactly "0:00:00", the form a midnight without a
//    time part takes in "H:mm:ss" locales; glibc's usual formats write "00:00:00", which
//    is a real time and stays.
#include "util/misc/Misc.h"

#include <langinfo.h>
#include <locale.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <string>

namespace TrovUtil {

namespace {

constexpr uint64_t kTicksPerSecond = 10000000ULL;
constexpr int64_t kSecondsPerDay = 86400;
// Days from 1601-01-01 to 1970-01-01, and the same in seconds.
constexpr int64_t kEpochDiffSeconds = 11644473600LL;

struct CalendarTime {
    int64_t year;
    int month;  // 1..12
    int day;    // 1..31
    int hour, minute, second;
    int weekday;  // 0 = Sunday
    int yearday;  // 0..365
};

// Days since 1970-01-01 -> civil date (H. Hinnant's algorithm, proleptic Gregorian).
void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    if (m <= 2)
        ++y;
}

bool IsLeap(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// A value with the top bit set cannot be converted (as the platform's FileTimeToSystemTime).
bool ToCalendar(uint64_t ft, CalendarTime& out) {
    if (ft >> 63)
        return false;
    const int64_t secs = static_cast<int64_t>(ft / kTicksPerSecond) - kEpochDiffSeconds;
    int64_t days = secs / kSecondsPerDay;
    int64_t rem = secs % kSecondsPerDay;
    if (rem < 0) {
        rem += kSecondsPerDay;
        --days;
    }
    CivilFromDays(days, out.year, out.month, out.day);
    out.hour = static_cast<int>(rem / 3600);
    out.minute = static_cast<int>(rem % 3600 / 60);
    out.second = static_cast<int>(rem % 60);
    // 1970-01-01 was a Thursday (4).
    out.weekday = static_cast<int>(((days % 7) + 11) % 7);
    static const int kCum[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    out.yearday = kCum[out.month - 1] + out.day - 1 + ((out.month > 2 && IsLeap(out.year)) ? 1 : 0);
    return true;
}

bool ToTm(uint64_t ft, struct tm& tmv) {
    CalendarTime c{};
    if (!ToCalendar(ft, c))
        return false;
    if (c.year - 1900 > 2147483647LL)
        return false;
    tmv = {};
    tmv.tm_year = static_cast<int>(c.year - 1900);
    tmv.tm_mon = c.month - 1;
    tmv.tm_mday = c.day;
    tmv.tm_hour = c.hour;
    tmv.tm_min = c.minute;
    tmv.tm_sec = c.second;
    tmv.tm_wday = c.weekday;
    tmv.tm_yday = c.yearday;
    tmv.tm_isdst = 0;
    return true;
}

// The user's LC_TIME locale, as the environment names it (LC_ALL, LC_TIME, LANG), falling
// back to "C" when that locale is not installed. One object per distinct name, created on
// first use and kept for the life of the process (a formatting thread may still hold the
// object of a name the environment no longer gives; in practice there is one name).
locale_t UserTimeLocale() {
    static std::mutex mutex;
    static std::map<std::string, locale_t>* cache = new std::map<std::string, locale_t>();
    const char* name = std::getenv("LC_ALL");
    if (name == nullptr || *name == '\0')
        name = std::getenv("LC_TIME");
    if (name == nullptr || *name == '\0')
        name = std::getenv("LANG");
    if (name == nullptr || *name == '\0')
        name = "C";
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = cache->find(name);
    if (found != cache->end())
        return found->second;
    locale_t loc = newlocale(LC_TIME_MASK, name, (locale_t)0);
    if (loc == (locale_t)0)
        loc = newlocale(LC_TIME_MASK, "C", (locale_t)0);
    if (loc == (locale_t)0)
        return (locale_t)0;
    cache->emplace(name, loc);
    return loc;
}

std::string FormatWith(const char* format, const struct tm& tmv, locale_t loc) {
    if (format == nullptr || *format == '\0')
        return std::string();
    char buffer[512];
    const size_t n = strftime_l(buffer, sizeof(buffer), format, &tmv, loc);
    if (n == 0)
        return std::string();
    return std::string(buffer, n);
}

}  // namespace

uint64_t CMisc::FileTimeToUINT64(const FILETIME& ft) {
    return UINT32ToUINT64(ft.dwHighDateTime, ft.dwLowDateTime);
}

FILETIME CMisc::UINT64ToFileTime(uint64_t v) {
    FILETIME ft;
    UINT64ToUINT32(v, ft.dwHighDateTime, ft.dwLowDateTime);
    return ft;
}

FILETIME& CMisc::FileTimeToLocalFileTime(const FILETIME& in, FILETIME& out) {
    const uint64_t v = FileTimeToUINT64(in);
    if (v >> 63)
        return out;
    const time_t t =
        static_cast<time_t>(static_cast<int64_t>(v / kTicksPerSecond) - kEpochDiffSeconds);
    struct tm local {};
    if (localtime_r(&t, &local) == nullptr)
        return out;
    const int64_t offset =
        static_cast<int64_t>(local.tm_gmtoff) * static_cast<int64_t>(kTicksPerSecond);
    // Not representable: before 1601 or past the largest value in local time.
    if (offset > 0 && static_cast<int64_t>(v) > std::numeric_limits<int64_t>::max() - offset) {
        return out;
    }
    const int64_t result = static_cast<int64_t>(v) + offset;
    if (result < 0) {
        return out;
    }
    out = UINT64ToFileTime(static_cast<uint64_t>(result));
    return out;
}

std::string CMisc::FileTimeToString(const FILETIME& ft) {
    return FileTimeToString(FileTimeToUINT64(ft));
}

std::string CMisc::FileTimeToString(uint64_t ft) {
    CalendarTime c{};
    if (!ToCalendar(ft, c))
        return std::string();
    char text[64];
    std::snprintf(text, sizeof(text), "%04lld/%02d/%02d %02d:%02d:%02d",
                  static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute, c.second);
    return text;
}

std::string CMisc::GetDateOfFormat(const FILETIME& ft) {
    struct tm tmv {};
    if (!ToTm(FileTimeToUINT64(ft), tmv))
        return std::string();
    locale_t loc = UserTimeLocale();
    if (loc == (locale_t)0)
        return std::string();
    std::string format = nl_langinfo_l(D_FMT, loc);
    if (format.empty())
        format = "%m/%d/%Y";
    // The long form: the full year.
    for (size_t i = 0; i + 1 < format.size(); ++i) {
        if (format[i] == '%') {
            if (format[i + 1] == 'y')
                format[i + 1] = 'Y';
            ++i;  // skip the conversion character ("%%y" is a literal "%y")
        }
    }
    return FormatWith(format.c_str(), tmv, loc);
}

std::string CMisc::GetTimeOfFormat(const FILETIME& ft) {
    struct tm tmv {};
    if (!ToTm(FileTimeToUINT64(ft), tmv))
        return std::string();
    locale_t loc = UserTimeLocale();
    if (loc == (locale_t)0)
        return std::string();
    std::string format = nl_langinfo_l(T_FMT, loc);
    if (format.empty())
        format = "%H:%M:%S";
    std::string text = FormatWith(format.c_str(), tmv, loc);
    if (text == "0:00:00")
        return std::string();
    return text;
}

std::string CMisc::FileTimeToLocalFormatString(const FILETIME& ft) {
    return GetDateOfFormat(ft) + " " + GetTimeOfFormat(ft);
}

std::string CMisc::FileTimeToLocalFormatString(uint64_t ft) {
    return FileTimeToLocalFormatString(UINT64ToFileTime(ft));
}

FILETIME CMisc::GetSystemTimeAsFileTime() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    const int64_t ticks = (static_cast<int64_t>(ts.tv_sec) + kEpochDiffSeconds) *
                              static_cast<int64_t>(kTicksPerSecond) +
                          ts.tv_nsec / 100;
    return UINT64ToFileTime(static_cast<uint64_t>(ticks < 0 ? 0 : ticks));
}

}  // namespace TrovUtil
