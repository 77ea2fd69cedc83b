// A small JSON writer for the client's --json output: objects, arrays, strings (escaped),
// numbers and booleans, written in order into one text; and the one form of times in it:
// ISO 8601 with this PC's UTC offset at that moment ("2024-05-01T14:03:22+02:00").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TrovCli {

class CJson {
public:
    CJson& BeginObject();
    CJson& EndObject();
    CJson& BeginArray();
    CJson& EndArray();
    CJson& Key(const std::string& key);
    CJson& Str(const std::string& value);
    CJson& Num(uint64_t value);
    CJson& Int(int64_t value);
    CJson& Bool(bool value);
    CJson& Null();
    // Shorthands for a key followed by a value.
    CJson& Field(const std::string& key, const std::string& value) { return Key(key).Str(value); }
    CJson& Field(const std::string& key, const char* value) { return Key(key).Str(value); }
    CJson& Field(const std::string& key, uint64_t value) { return Key(key).Num(value); }
    CJson& Field(const std::string& key, int value) { return Key(key).Int(value); }
    CJson& Field(const std::string& key, bool value) { return Key(key).Bool(value); }
    CJson& Field(const std::string& key, int64_t value) { return Key(key).Int(value); }
    // A FILETIME of local wall-clock time as an ISO 8601 text (null for 0).
    CJson& FileTimeField(const std::string& key, uint64_t localFileTime);

    const std::string& Text() const { return m_text; }
    static std::string Escape(const std::string& utf8);

private:
    void Separate();
    std::string m_text;
    std::vector<bool> m_first;  // per open container: no element written yet
    bool m_afterKey = false;
};

// Times as ISO 8601 text with this PC's UTC offset at that moment, to the second.
// From seconds since 1970 (UTC):
std::string IsoTimeFromUnix(int64_t seconds);
// From a FILETIME that holds local wall-clock time, as the protocol's file times and the chat
// history carry it: the same wall-clock time, with the offset this PC has at that time.
// Empty for 0 (no time).
std::string IsoTimeFromLocalFileTime(uint64_t fileTime);

}  // namespace TrovCli
