// The process-wide log file: one write per line, serialised by one lock, appended at the
// end of the file (also across processes, through O_APPEND).
#include "util/log/Logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "util/fs/FileAttributes.h"

namespace TrovUtil {

int32_t Logger::logLev = 0;

namespace {

std::mutex g_logLock;
int g_logFd = -1;
char g_dateText[20];
char g_timeText[20];

struct tm LocalNow() {
    const time_t now = time(nullptr);
    struct tm tmv {};
    localtime_r(&now, &tmv);
    return tmv;
}

// Cuts a text that was truncated to fit a buffer back to a whole UTF-8 character.
void TrimPartialUtf8(char* text) {
    size_t len = strlen(text);
    size_t i = len;
    while (i > 0 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) --i;
    if (i == 0) return;
    const auto lead = static_cast<unsigned char>(text[i - 1]);
    const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (lead >= 0xC0 && len - (i - 1) < need) text[i - 1] = '\0';
}

// Writes one finished line; the caller holds the lock.
void WriteLine(const char* line) {
    if (g_logFd < 0) return;
    const size_t len = strlen(line);
    // The log reports no failure: a line that cannot be written is lost.
    [[maybe_unused]] const ssize_t written = ::write(g_logFd, line, len);
}

// Formats "<date> <time> <body>\r\n" into buf so that the line end always survives.
void FormatLine(char* buf, size_t size, const char* body) {
    const char* date = Logger::GetTrovCurrentDate();
    const char* tim = Logger::GetTrovCurrentTime();
    int n = snprintf(buf, size, "%s %s %s", date, tim, body);
    if (n < 0) n = 0;
    size_t len = static_cast<size_t>(n) < size - 3 ? static_cast<size_t>(n) : size - 3;
    buf[len] = '\0';
    TrimPartialUtf8(buf);
    len = strlen(buf);
    memcpy(buf + len, "\r\n", 3);
}

}  // namespace

const char* Logger::BaseName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    return base;
}

int Logger::LogDirCreate(std::string folder) {
    struct stat st {};
    int result = 1;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        result = mkdir(folder.c_str(), 0755) == 0 ? 1 : 0;
    }
    SetHiddenAttribute(folder, true);
    return result;
}

int Logger::LogFileOpen(std::string path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    std::lock_guard<std::mutex> guard(g_logLock);
    // The program opens one file per run; a second open (tests) replaces the first.
    if (g_logFd >= 0 && g_logFd != fd) ::close(g_logFd);
    g_logFd = fd;
    return fd;
}

void Logger::initLogLock() {
    // The lock is a process-wide mutex that exists from the start; nothing to create.
}

void Logger::LogFileWrite_S(MSGLEVEL level, const char* format, ...) {
    if (level > logLev) return;
    std::lock_guard<std::mutex> guard(g_logLock);
    char line[300] = {};
    char body[256] = {};
    va_list args;
    va_start(args, format);
    vsnprintf(body, sizeof body, format, args);
    va_end(args);
    TrimPartialUtf8(body);
    FormatLine(line, sizeof line, body);
    WriteLine(line);
}

void Logger::LogFileWrite(MSGLEVEL, const char* message) {
    std::lock_guard<std::mutex> guard(g_logLock);
    char body[1024];
    snprintf(body, sizeof body, "%s %d %s", BaseName(__FILE__), __LINE__, message);
    char line[1024];
    FormatLine(line, sizeof line, body);
    WriteLine(line);
}

void Logger::LogFileWrite(MSGLEVEL level, const char* file, int32_t line, const char* message) {
    if (level > logLev) return;
    std::lock_guard<std::mutex> guard(g_logLock);
    char body[1024];
    snprintf(body, sizeof body, "%s %ld %s", file, static_cast<long>(line), message);
    char out[1024];
    FormatLine(out, sizeof out, body);
    WriteLine(out);
}

void Logger::LogFileWrite(MSGLEVEL level, const char* file, int32_t line, const char* message,
                          int32_t value) {
    if (level > logLev) return;
    std::lock_guard<std::mutex> guard(g_logLock);
    char body[1024];
    snprintf(body, sizeof body, "%s %ld %s%d", file, static_cast<long>(line), message, value);
    char out[1024];
    FormatLine(out, sizeof out, body);
    WriteLine(out);
}

char* Logger::GetTrovCurrentDate() {
    const struct tm t = LocalNow();
    memset(g_dateText, 0, sizeof g_dateText);
    snprintf(g_dateText, sizeof g_dateText, "%d%02d%02d", (t.tm_year + 1900) % 100000,
             (t.tm_mon + 1) % 100, t.tm_mday % 100);
    return g_dateText;
}

char* Logger::GetTrovCurrentTime() {
    const struct tm t = LocalNow();
    memset(g_timeText, 0, sizeof g_timeText);
    snprintf(g_timeText, sizeof g_timeText, "%02d:%02d:%02d", t.tm_hour % 100, t.tm_min % 100,
             t.tm_sec % 100);
    return g_timeText;
}

void Logger::LogFileClose() {
    // The file stays open until the process ends, so late lines of other threads still land.
}

void Logger::freeLogLock() {}

}  // namespace TrovUtil
