// A small JSON writer for the client's --json output: objects, arrays, strings (escaped),
// numbers and booleans, written in order into one text.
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

    const std::string& Text() const { return m_text; }
    static std::string Escape(const std::string& utf8);

private:
    void Separate();
    std::string m_text;
    std::vector<bool> m_first;  // per open container: no element written yet
    bool m_afterKey = false;
};

}  // namespace TrovCli
