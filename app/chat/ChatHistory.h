// The chat history as the history window reads it: the day files of the chat folder
// ("YYYYMMDD.xml", one per local day), the days of a period (by default the last three
// months up to today), and the messages of those days in the order they were written. Only
// reading: a day file that cannot be read is reported and left as it is (the chat store keeps
// it aside itself when it next writes that day).
#pragma once

#include <compare>
#include <string>
#include <vector>

#include "core/store/ChatMsg.h"

namespace TrovApp {

struct ChatDate {
    int year = 0;
    int month = 0;  // 1 to 12
    int day = 0;    // 1 to 31
    auto operator<=>(const ChatDate&) const = default;
};

struct ChatPeriod {
    ChatDate from;  // first day, included
    ChatDate to;    // last day, included
};

// How far back the history window looks unless the user chooses otherwise.
inline constexpr int kChatHistoryMonths = 3;

// Today's local date.
ChatDate TodayLocal();
// The date the given number of months earlier; a day the month lacks becomes its last day
// (31 May moved back by three months is 28 or 29 February).
ChatDate MonthsBefore(const ChatDate& date, int months);
// The last three months up to the given day.
ChatPeriod DefaultChatPeriod(const ChatDate& today);

// True, with the date, for a day file's name: eight digits of a real calendar day and
// ".xml". Names the chat store gives damaged files ("..._ReadError_0") are not day files.
bool ParseChatDayFileName(const std::string& name, ChatDate& date);

struct ChatDayFile {
    ChatDate date;
    std::string path;
};
// The day files of the folder within the period, oldest first; none when the folder cannot
// be read.
std::vector<ChatDayFile> ListChatDays(const std::string& folder, const ChatPeriod& period);

struct ChatHistoryEntry {
    ChatDate day;  // the day file it was read from
    TrovCore::CChatMsg msg;
};

struct ChatHistoryRead {
    std::vector<ChatHistoryEntry> messages;  // oldest day first, each day in file order
    std::vector<std::string> damaged;        // day files that could not be read
};
// The messages of the period.
ChatHistoryRead ReadChatHistory(const std::string& folder, const ChatPeriod& period);

}  // namespace TrovApp
