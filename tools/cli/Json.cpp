// The JSON writer.
#include "tools/cli/Json.h"

#include <cstdio>
#include <ctime>

namespace TrovCli {

// Key sets m_afterKey, so the value that follows it gets no comma. Otherwise the innermost
// container's flag decides: the first element clears it and each later element writes a comma
// first. For example, BeginObject, Key("a"), Num(1), Key("b") gives {"a":1,"b":.
void CJson::Separate() {
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (!m_first.empty()) {
        if (!m_first.back())
            m_text += ',';
        m_first.back() = false;
    }
}

CJson& CJson::BeginObject() {
    Separate();
    m_text += '{';
    m_first.push_back(true);
    return *this;
}

// Closing writes no comma and drops the container's flag. The next value then takes the parent's
// flag, so it is separated from the closed container.
CJson& CJson::EndObject() {
    m_text += '}';
    m_first.pop_back();
    return *this;
}

CJson& CJson::BeginArray() {
    Separate();
    m_text += '[';
    m_first.push_back(true);
    return *this;
}

CJson& CJson::EndArray() {
    m_text += ']';
    m_first.pop_back();
    return *this;
}

CJson& CJson::Key(const std::string& key) {
    Separate();
    m_text += '"' + Escape(key) + "\":";
    m_afterKey = true;
    return *this;
}

CJson& CJson::Str(const std::string& value) {
    Separate();
    m_text += '"' + Escape(value) + '"';
    return *this;
}

CJson& CJson::Num(uint64_t value) {
    Separate();
    m_text += std::to_string(value);
    return *this;
}

CJson& CJson::Int(int64_t value) {
    Separate();
    m_text += std::to_string(value);
    return *this;
}

CJson& CJson::Bool(bool value) {
    Separate();
    m_text += value ? "true" : "false";
    return *this;
}

CJson& CJson::Null() {
    Separate();
    m_text += "null";
    return *this;
}

std::string CJson::Escape(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (unsigned char c : utf8) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

// Key leaves m_afterKey set, so whichever of Null or Str follows is written without a comma. A
// zero time yields null instead of a string.
CJson& CJson::FileTimeField(const std::string& key, uint64_t localFileTime) {
    Key(key);
    const std::string iso = IsoTimeFromLocalFileTime(localFileTime);
    return iso.empty() ? Null() : Str(iso);
}

namespace {

// "YYYY-MM-DDThh:mm:ss" of the fields and "+hh:mm" of the offset in seconds.
std::string IsoText(const struct tm& t, long offsetSeconds) {
    // The sign and the magnitude are split so that hours and minutes print as positive numbers. An
    // offset of -19800 gives '-', 19800/3600 = 5 and 19800/60%60 = 30, so "-05:30".
    const char sign = offsetSeconds < 0 ? '-' : '+';
    const long off = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
    char buf[64];
    snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", t.tm_year + 1900,
             t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, sign, off / 3600,
             off / 60 % 60);
    return buf;
}

}  // namespace

// localtime_r supplies both the local fields and tm_gmtoff, the zone offset in effect at that
// moment.
std::string IsoTimeFromUnix(int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    if (localtime_r(&t, &local) == nullptr)
        return {};
    return IsoText(local, local.tm_gmtoff);
}

std::string IsoTimeFromLocalFileTime(uint64_t fileTime) {
    if (fileTime == 0)
        return {};
    // FILETIME counts 100 ns ticks from 1601. Dividing by 10^7 gives seconds, and subtracting the
    // span from 1601 to 1970 gives seconds on the Unix scale.
    constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;
    const int64_t wall = static_cast<int64_t>(fileTime / 10000000ULL) - kSecondsFrom1601To1970;
    // The wall-clock fields, then the moment they stand for on this PC and its offset.
    const time_t asUtc = static_cast<time_t>(wall);
    struct tm fields {};
    if (gmtime_r(&asUtc, &fields) == nullptr)
        return {};
    // mktime reads the fields as local time, and tm_isdst = -1 lets it decide daylight saving
    // itself. The fields are printed unchanged; only the offset comes from the local zone.
    struct tm probe = fields;
    probe.tm_isdst = -1;
    const time_t moment = mktime(&probe);
    struct tm local {};
    if (moment == static_cast<time_t>(-1) || localtime_r(&moment, &local) == nullptr)
        return IsoText(fields, 0);
    return IsoText(fields, local.tm_gmtoff);
}

}  // namespace TrovCli
