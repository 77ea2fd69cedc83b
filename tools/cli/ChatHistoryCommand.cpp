// chat-history: one day's chat messages of this PC (sent and received), from the home
// folder's chat history ("ChatMessages/YYYYMMDD.xml", one file per local day), as text lines
// or JSON. Only read: a damaged day file is reported and left as it is (the member keeps it
// aside itself when it next writes that day).
#include <algorithm>
#include <ctime>

#include <pugixml.hpp>

#include "core/protocol/Codes.h"
#include "core/store/StoreFile.h"
#include "tools/cli/Subcommands.h"

namespace TrovCli {

namespace {

// "YYYY-MM-DD" of a real calendar day into its fields; false for anything else.
bool ParseDay(const std::string& text, struct tm& day) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    day = {};
    day.tm_year = std::stoi(text.substr(0, 4)) - 1900;
    day.tm_mon = std::stoi(text.substr(5, 2)) - 1;
    day.tm_mday = std::stoi(text.substr(8, 2));
    day.tm_hour = 12;  // away from any clock change
    day.tm_isdst = -1;
    struct tm check = day;
    if (timegm(&check) == static_cast<time_t>(-1))
        return false;
    // A normalised date (31 April becomes 1 May) was not a real one.
    return check.tm_year == day.tm_year && check.tm_mon == day.tm_mon &&
           check.tm_mday == day.tm_mday;
}

// Text from another member shown on a terminal: line breaks visible as "\n", other control
// characters as "?", so nothing in a message can steer the terminal.
std::string Printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c < 0x20 || c == 0x7F)
            out += '?';
        else
            out += static_cast<char>(c);
    }
    return out;
}

std::vector<std::string> SplitSemicolons(const std::string& text) {
    std::vector<std::string> out;
    if (text.empty())
        return out;
    size_t start = 0;
    for (;;) {
        const size_t cut = text.find(';', start);
        out.push_back(text.substr(start, cut - start));
        if (cut == std::string::npos)
            return out;
        start = cut + 1;
    }
}

std::string JoinedNames(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names)
        out += (out.empty() ? "" : ", ") + n;
    return out;
}

}  // namespace

int CmdChatHistory(CliContext& ctx, std::vector<std::string>& args) {
    std::string member;
    const bool byMember = TakeOption(args, "--member", member);
    int rc = 0;
    if (!NoUnknownOptions(ctx, args, rc))
        return rc;
    if (args.size() > 1)
        return Usage(ctx, "expected [DAY] (YYYY-MM-DD) and at most --member ID");
    if (byMember && member.empty())
        return Usage(ctx, "--member needs a member id");
    struct tm day {};
    if (args.empty()) {
        const time_t now = time(nullptr);
        localtime_r(&now, &day);
    } else if (!ParseDay(args[0], day)) {
        return Usage(ctx, "\"" + args[0] + "\" is not a day (YYYY-MM-DD)");
    }
    char dayText[48], fileName[64];
    snprintf(dayText, sizeof dayText, "%04d-%02d-%02d", day.tm_year + 1900, day.tm_mon + 1,
             day.tm_mday);
    snprintf(fileName, sizeof fileName, "%04d%02d%02d.xml", day.tm_year + 1900, day.tm_mon + 1,
             day.tm_mday);
    const std::string path = ctx.home + "/ChatMessages/" + fileName;

    pugi::xml_document doc;
    switch (TrovCore::StoreFile::Load(path, doc)) {
        case TrovCore::StoreFile::LoadResult::Ok:
        case TrovCore::StoreFile::LoadResult::Empty:
        case TrovCore::StoreFile::LoadResult::NotFound:
            break;
        case TrovCore::StoreFile::LoadResult::Unreadable:
            return FailWithCode(ctx, "chat-history: " + path + " cannot be read",
                                TrovCore::ACCESS_DENIED);
        case TrovCore::StoreFile::LoadResult::OutOfMemory:
            return FailWithCode(ctx, "chat-history: " + path + " is too large to read",
                                TrovCore::GENERAL_ERROR);
        case TrovCore::StoreFile::LoadResult::Damaged:
            return FailWithCode(
                ctx,
                "chat-history: " + path + " is damaged (not well-formed XML); it was left as it is",
                TrovCore::GENERAL_ERROR);
    }

    CJson j;
    j.BeginObject().Field("ok", true).Field("day", dayText).Key("messages").BeginArray();
    std::string human;
    size_t count = 0;
    for (pugi::xml_node cm : doc.children("cm")) {
        const std::string fromId = cm.attribute("from_id").value();
        const std::string fromName = cm.attribute("from_name").value();
        const std::vector<std::string> toIds = SplitSemicolons(cm.attribute("to_id").value());
        const std::vector<std::string> toNames = SplitSemicolons(cm.attribute("to_name").value());
        const std::string text = cm.attribute("text").value();
        if (byMember && fromId != member &&
            std::find(toIds.begin(), toIds.end(), member) == toIds.end())
            continue;
        uint64_t dt = 0;
        const bool timed = ReadDecimal(cm.attribute("dt").value(), dt);
        ++count;
        j.BeginObject();
        j.FileTimeField("time", timed ? dt : 0)
            .Field("from_id", fromId)
            .Field("from_name", fromName)
            .Key("to_ids")
            .BeginArray();
        for (const std::string& id : toIds)
            j.Str(id);
        j.EndArray().Key("to_names").BeginArray();
        for (const std::string& n : toNames)
            j.Str(n);
        j.EndArray().Field("text", text).EndObject();

        // The wall-clock time of the message: hh:mm:ss of the ISO text.
        const std::string iso = timed ? IsoTimeFromLocalFileTime(dt) : std::string();
        const std::string clock = iso.size() >= 19 ? iso.substr(11, 8) : std::string("--:--:--");
        human += clock + "  " + Printable(fromName) + " -> " + Printable(JoinedNames(toNames)) +
                 ": " + Printable(text) + "\n";
    }
    j.EndArray().Field("count", static_cast<uint64_t>(count)).EndObject();
    Emit(ctx, j, count == 0 ? "no messages on " + std::string(dayText) + "\n" : human);
    return EXIT_OK;
}

}  // namespace TrovCli
