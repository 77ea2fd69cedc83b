// The JSON writer.
#include "tools/cli/Json.h"

#include <cstdio>

namespace TrovCli {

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

}  // namespace TrovCli
