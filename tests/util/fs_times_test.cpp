// FILETIME from statx: birth time when the file system records one, else the change time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/TempDir.h"
#include "util/fs/FileTimes.h"

using TrovTest::TempDir;
using TrovTest::WriteFile;
namespace Fs = TrovUtil::Fs;
using TrovUtil::FILETIME;

namespace {

// Joins the two 32-bit halves into one 64-bit count, so FILETIME values compare as plain integers.
uint64_t U64(const FILETIME& f) { return (uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime; }

// Values count 100 ns ticks, with 116444736000000000 at 1970-01-01. For 1700000000 s and 123456700
// ns the result is 116444736000000000 + 1700000000×10^7 + 1234567 = 133444736001234567. A
// remainder below 100 ns is cut off, so 199 ns gives 1 tick, and times before 1601 give 0.
TEST(FsTimesTest, ConversionTable) {
    struct Case {
        int64_t sec;
        uint32_t nsec;
        uint64_t ft;
    };
    const Case cases[] = {
        {0, 0, 116444736000000000ULL},                  // 1970-01-01
        {0, 100, 116444736000000001ULL},
        {0, 199, 116444736000000001ULL},                // below 100 ns cut off
        {-11644473600LL, 0, 0},                         // 1601-01-01
        {-11644473601LL, 0, 0},                         // before 1601: 0
        {1700000000, 123456700, 133444736001234567ULL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(U64(Fs::TimespecToFileTime(c.sec, c.nsec)), c.ft) << c.sec;
    }
    int64_t s;
    uint32_t ns;
    // The round trip is exact here because 123456700 ns is a whole number of 100 ns ticks.
    Fs::FileTimeToTimespec(Fs::TimespecToFileTime(1700000000, 123456700), s, ns);
    EXPECT_EQ(s, 1700000000);
    EXPECT_EQ(ns, 123456700u);
}

TEST(FsTimesTest, BirthTimeOrChangeTimeFallback) {
    struct statx sx {};
    sx.stx_mask = STATX_BASIC_STATS | STATX_BTIME;
    sx.stx_btime.tv_sec = 100;
    sx.stx_ctime.tv_sec = 200;
    sx.stx_atime.tv_sec = 300;
    sx.stx_mtime.tv_sec = 400;
    Fs::FileTimes t = Fs::FileTimesFromStatx(sx);
    EXPECT_TRUE(t.hasBirthTime);
    EXPECT_EQ(U64(t.creation), U64(Fs::TimespecToFileTime(100, 0)));
    EXPECT_EQ(U64(t.lastAccess), U64(Fs::TimespecToFileTime(300, 0)));
    EXPECT_EQ(U64(t.lastWrite), U64(Fs::TimespecToFileTime(400, 0)));
    // Without STATX_BTIME in the mask, stx_btime (still 100) is ignored and the creation time
    // comes from stx_ctime (200).
    sx.stx_mask = STATX_BASIC_STATS;  // a file system without birth time
    t = Fs::FileTimesFromStatx(sx);
    EXPECT_FALSE(t.hasBirthTime);
    EXPECT_EQ(U64(t.creation), U64(Fs::TimespecToFileTime(200, 0)));
}

TEST(FsTimesTest, TimesOfARealFileAndSetting) {
    TempDir tmp;
    WriteFile(tmp / "f", "x");
    const FILETIME access = Fs::TimespecToFileTime(1500000000, 500);
    const FILETIME write = Fs::TimespecToFileTime(1600000000, 0);
    ASSERT_EQ(Fs::SetFileTimes(tmp / "f", &access, &write), 0u);
    Fs::FileTimes t;
    ASSERT_EQ(Fs::GetFileTimes(tmp / "f", t), 0u);
    EXPECT_EQ(U64(t.lastAccess), U64(access));
    EXPECT_EQ(U64(t.lastWrite), U64(write));
    // Creation is the birth or change time of a file written just now, which lies after the write
    // time set to 1600000000 s.
    EXPECT_GT(U64(t.creation), U64(write));  // born (or changed) now, after 2020
    // A null access pointer leaves the access time as it was, while the write time takes the
    // access value.
    ASSERT_EQ(Fs::SetFileTimes(tmp / "f", nullptr, &access), 0u);  // access unchanged
    ASSERT_EQ(Fs::GetFileTimes(tmp / "f", t), 0u);
    EXPECT_EQ(U64(t.lastAccess), U64(access));
    EXPECT_EQ(U64(t.lastWrite), U64(access));
    // GetFileTimes gives 2 for a missing file, the same code OpenShared gives.
    EXPECT_EQ(Fs::GetFileTimes(tmp / "missing", t), 2u);
}

}  // namespace
