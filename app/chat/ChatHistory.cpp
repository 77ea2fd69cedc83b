// Reading the chat history's day files.
#include "app/chat/ChatHistory.h"

#include <dirent.h>
#include <time.h>

#include <algorithm>

#include <pugixml.hpp>

#include "core/store/StoreFile.h"
#include "util/log/Logger.h"

namespace TrovApp {

namespace {

bool IsLeapYear(int year) {
    // Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Indexed by month - 1, so month must be 1 to 12. Both callers ensure this: IsRealDate checks
    // the range first, and MonthsBefore derives the month with % 12.
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool IsRealDate(const ChatDate& d) {
    // The && order makes DaysInMonth run only once the month is known to be in range. Years before
    // 1601 are refused.
    return d.year >= 1601 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
           d.day <= DaysInMonth(d.year, d.month);
}

}  // namespace

ChatDate TodayLocal() {
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0, hence the additions.
    return ChatDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

ChatDate MonthsBefore(const ChatDate& date, int months) {
    // Months are counted as one index. For 31 May 2024 moved back three months: 2024*12 + 4 - 3 =
    // 24289, 24289/12 = 2024, 24289%12 + 1 = 2 (February), and day 31 is clamped to 29.
    int index = date.year * 12 + (date.month - 1) - months;
    ChatDate d;
    d.year = index / 12;
    d.month = index % 12 + 1;
    d.day = std::min(date.day, DaysInMonth(d.year, d.month));
    return d;
}

ChatPeriod DefaultChatPeriod(const ChatDate& today) {
    return ChatPeriod{MonthsBefore(today, kChatHistoryMonths), today};
}

bool ParseChatDayFileName(const std::string& name, ChatDate& date) {
    // Exactly 12 characters with ".xml" at offset 8, as in "20240229.xml"; longer names such as
    // damaged-file names fail here.
    if (name.size() != 12 || name.compare(8, 4, ".xml") != 0)
        return false;
    // The all-digit check guarantees that stoi sees only digits, so it cannot throw or read a
    // sign.
    for (size_t i = 0; i < 8; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return false;
    }
    ChatDate d;
    d.year = std::stoi(name.substr(0, 4));
    d.month = std::stoi(name.substr(4, 2));
    d.day = std::stoi(name.substr(6, 2));
    // "20230229.xml" is refused, because February 2023 has 28 days.
    if (!IsRealDate(d))
        return false;
    date = d;
    return true;
}

std::vector<ChatDayFile> ListChatDays(const std::string& folder, const ChatPeriod& period) {
    std::vector<ChatDayFile> days;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        TROV_LOG_INFO("chat history: the folder \"%s\" cannot be read", folder.c_str());
        return days;
    }
    while (const struct dirent* entry = readdir(dir)) {
        ChatDate date;
        // ".", ".." and any other entry fail the name parse.
        if (!ParseChatDayFileName(entry->d_name, date))
            continue;
        // ChatDate's defaulted <=> compares year, then month, then day; both ends of the period
        // are included.
        if (date < period.from || period.to < date)
            continue;
        days.push_back(ChatDayFile{date, folder + "/" + entry->d_name});
    }
    closedir(dir);
    // readdir returns entries in no fixed order, hence the sort. Each date maps to exactly one
    // file name, so no two entries compare equal.
    std::sort(days.begin(), days.end(),
              [](const ChatDayFile& a, const ChatDayFile& b) { return a.date < b.date; });
    return days;
}

ChatHistoryRead ReadChatHistory(const std::string& folder, const ChatPeriod& period) {
    ChatHistoryRead read;
    for (const ChatDayFile& day : ListChatDays(folder, period)) {
        pugi::xml_document doc;
        // Empty and missing files are skipped silently. Any other failure marks the file as
        // damaged, and the remaining days are still read.
        switch (TrovCore::StoreFile::Load(day.path, doc)) {
            case TrovCore::StoreFile::LoadResult::Ok:
                break;
            case TrovCore::StoreFile::LoadResult::Empty:
            case TrovCore::StoreFile::LoadResult::NotFound:  // removed meanwhile
                continue;
            default:
                TROV_LOG_ERROR("chat history: the day file \"%s\" cannot be read",
                               day.path.c_str());
                read.damaged.push_back(day.path);
                continue;
        }
        // Only direct children of the document named "cm" are read; an attribute that is absent
        // gives an empty string through pugixml's value().
        for (pugi::xml_node cm : doc.children("cm")) {
            ChatHistoryEntry e;
            e.day = day.date;
            e.msg.m_strFromID = cm.attribute("from_id").value();
            e.msg.m_strFromName = cm.attribute("from_name").value();
            e.msg.m_strToID = cm.attribute("to_id").value();
            e.msg.m_strToName = cm.attribute("to_name").value();
            e.msg.m_strText = cm.attribute("text").value();
            e.msg.m_strDateTime = cm.attribute("dt").value();
            read.messages.push_back(std::move(e));
        }
    }
    return read;
}

}  // namespace TrovApp
