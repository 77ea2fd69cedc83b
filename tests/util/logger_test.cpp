// The log: level filter, line format, appending, the hidden folder and concurrent writers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"
#include "util/fs/FileAttributes.h"
#include "util/log/Logger.h"
#include "util/misc/WinTypes.h"

using TrovUtil::Logger;

namespace {

// Each test gets its own log file in a fresh temporary folder; the threshold in Logger::logLev is
// global, so SetUp saves it and TearDown restores it and points the logger at /dev/null, keeping
// later writes out of this file.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_saved = Logger::logLev;
        m_file = m_dir / "20260101.log";
        // LogFileOpen reports failure with a negative value, and the ASSERT stops the test here
        // when the file cannot be opened.
        ASSERT_GE(Logger::LogFileOpen(m_file), 0);
        Logger::initLogLock();
    }
    void TearDown() override {
        Logger::logLev = m_saved;
        Logger::LogFileOpen("/dev/null");
    }
    std::string Log() { return TrovTest::ReadFile(m_file); }

    TrovTest::TempDir m_dir;
    std::string m_file;
    int32_t m_saved = 0;
};

// A failing GetAttributes call counts as not hidden, so this is true only when the call returns 0
// and the hidden bit is set.
bool IsHidden(const std::string& path) {
    uint32_t attrs = 0;
    return TrovUtil::Fs::GetAttributes(path, attrs) == 0 &&
           (attrs & TrovUtil::FILE_ATTRIBUTE_HIDDEN) != 0;
}

// Counts CRLF pairs, the line end the log writes. A bare newline, or a last line without CRLF, is
// not counted, and each search restarts two bytes past the previous match.
size_t CountLines(const std::string& text) {
    size_t n = 0;
    for (size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", p + 2)) ++n;
    return n;
}

}  // namespace

// The file is never emptied between cases, so the expected count is a running sum: after
// thresholds 0, 1, -1 and 5 the file holds 1, 3, 3 and 5 lines. Threshold 0 lets only the error
// through, and -1 lets nothing through.
TEST_F(LoggerTest, LevelFilter) {
    struct Case {
        int32_t threshold;
        size_t written;  // of one error and one info message
    } cases[] = {{0, 1}, {1, 2}, {-1, 0}, {5, 2}};
    size_t total = 0;
    for (const Case& c : cases) {
        Logger::logLev = c.threshold;
        TROV_LOG_ERROR("error at %d", c.threshold);
        TROV_LOG_INFO("info at %d", c.threshold);
        total += c.written;
        EXPECT_EQ(CountLines(Log()), total) << "threshold " << c.threshold;
    }
}

TEST_F(LoggerTest, LineFormat) {
    Logger::logLev = 1;
    TROV_LOG_INFO("value %s", "x");
    // With a file and line given, the remaining arguments are joined without separators, so
    // "count=" and 7 give "count=7". The next call has no file or line, and its line is expected
    // to name Logger.cpp.
    Logger::LogFileWrite(TrovUtil::MSG_INFO, "file.cpp", 12, "count=", 7);
    Logger::LogFileWrite(TrovUtil::MSG_ERROR, "plain");
    const std::string log = Log();
    EXPECT_EQ(log.find('\0'), std::string::npos);
    const std::regex line(R"(\d{8} \d{2}:\d{2}:\d{2} logger_test\.cpp \d+ value x\r\n)"
                          R"(\d{8} \d{2}:\d{2}:\d{2} file\.cpp 12 count=7\r\n)"
                          R"(\d{8} \d{2}:\d{2}:\d{2} Logger\.cpp \d+ plain\r\n)");
    EXPECT_TRUE(std::regex_match(log, line)) << log;
}

TEST_F(LoggerTest, DateAndTimeTexts) {
    char expectDate[20], expectTime[20];
    const time_t now = time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    strftime(expectDate, sizeof expectDate, "%Y%m%d", &t);
    strftime(expectTime, sizeof expectTime, "%H:%M", &t);
    EXPECT_STREQ(Logger::GetTrovCurrentDate(), expectDate);
    // Only hours and minutes are compared, so the seconds part of the time text is not checked.
    EXPECT_EQ(std::string(Logger::GetTrovCurrentTime()).substr(0, 5), expectTime);
}

TEST_F(LoggerTest, LongBodyIsCutToAWholeCharacter) {
    Logger::logLev = 0;
    std::string body;
    for (int i = 0; i < 200; ++i) body += "\xC3\xA9";  // 400 bytes of two-byte characters
    TROV_LOG_ERROR("%s", body.c_str());
    const std::string log = Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
    // The 400-byte body must be cut so that the whole line, CRLF included, stays within 300 bytes.
    EXPECT_LE(log.size(), 300u);
    const std::string text = log.substr(0, log.size() - 2);
    EXPECT_EQ(text.back(), '\xA9');  // not a dangling lead byte
}

TEST_F(LoggerTest, ReopeningAppends) {
    Logger::logLev = 0;
    TROV_LOG_ERROR("first");
    ASSERT_GE(Logger::LogFileOpen(m_file), 0);
    TROV_LOG_ERROR("second");
    const std::string log = Log();
    EXPECT_NE(log.find("first"), std::string::npos);
    EXPECT_NE(log.find("second"), std::string::npos);
}

TEST_F(LoggerTest, ConcurrentLinesNeverInterleave) {
    Logger::logLev = 1;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) TROV_LOG_INFO("thread %d line %d end", t, i);
        });
    for (auto& th : threads) th.join();
    const std::string log = Log();
    // 8 threads times 200 lines give 1600. The ASSERT inside the loop stops at the first line that
    // is not one whole message.
    EXPECT_EQ(CountLines(log), 1600u);
    const std::regex line(R"(\d{8} \d{2}:\d{2}:\d{2} logger_test\.cpp \d+ thread \d line \d+ end)");
    size_t start = 0;
    for (size_t end = log.find("\r\n"); end != std::string::npos; end = log.find("\r\n", start)) {
        ASSERT_TRUE(std::regex_match(log.substr(start, end - start), line));
        start = end + 2;
    }
}

TEST(LoggerDir, CreatesAndHidesFolder) {
    TrovTest::TempDir dir;
    // LogDirCreate returns 1 when the folder is made or already exists, and 0 when the parent
    // folder is missing, since it does not create parents.
    EXPECT_EQ(Logger::LogDirCreate(dir / "log"), 1);
    EXPECT_TRUE(IsHidden(dir / "log"));
    TrovTest::MakeDirs(dir / "old");
    EXPECT_EQ(Logger::LogDirCreate(dir / "old"), 1);  // existing folders are hidden too
    EXPECT_TRUE(IsHidden(dir / "old"));
    EXPECT_EQ(Logger::LogDirCreate(dir / "missing/log"), 0);
}
