// TrovUtil::Logger: the one process-wide diagnostic log. Lines read
// "YYYYMMDD hh:mm:ss <body>\r\n"; every caller starts its body with its source file's base
// name and line (see TROV_LOG). Messages above logLev cost one integer comparison.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

namespace TrovUtil {

// MSG_DEBUG carries routine events (a connection ending normally, a dropped idle
// connection) that would drown the real failures at the default levels.
enum MSGLEVEL : int32_t { MSG_ERROR = 0, MSG_INFO = 1, MSG_DEBUG = 2 };

class Logger {
public:
    static int32_t logLev;  // highest level written; negative disables the log

    static int LogDirCreate(std::string folder);
    static int LogFileOpen(std::string path);  // the file descriptor; -1 on failure
    static void initLogLock();
    static void LogFileWrite_S(MSGLEVEL level, const char* format, ...)
        __attribute__((format(printf, 2, 3)));
    static void LogFileWrite(MSGLEVEL level, const char* message);
    static void LogFileWrite(MSGLEVEL level, const char* file, int32_t line, const char* message);
    static void LogFileWrite(MSGLEVEL level, const char* file, int32_t line, const char* message,
                             int32_t value);
    static char* GetTrovCurrentDate();
    static char* GetTrovCurrentTime();
    static void LogFileClose();
    static void freeLogLock();

    // The file name of a source path: the text after its last '/' or '\'.
    static const char* BaseName(const char* path);
};

}  // namespace TrovUtil

// Logs "<file> <line> <message>" at the given level, as every caller of the system does.
#define TROV_LOG(level, fmt, ...)                                                       \
    ::TrovUtil::Logger::LogFileWrite_S((level), "%s %d " fmt,                           \
                                       ::TrovUtil::Logger::BaseName(__FILE__), __LINE__ \
                                       __VA_OPT__(, ) __VA_ARGS__)
#define TROV_LOG_ERROR(fmt, ...) TROV_LOG(::TrovUtil::MSG_ERROR, fmt __VA_OPT__(, ) __VA_ARGS__)
#define TROV_LOG_INFO(fmt, ...) TROV_LOG(::TrovUtil::MSG_INFO, fmt __VA_OPT__(, ) __VA_ARGS__)
#define TROV_LOG_DEBUG(fmt, ...) TROV_LOG(::TrovUtil::MSG_DEBUG, fmt __VA_OPT__(, ) __VA_ARGS__)
