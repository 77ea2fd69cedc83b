// The form bodies the device's CGI programs accept, and the Basic credential they accept:
// which keys, in which order, which values. Anything outside these forms is refused with a
// reason the simulator logs. Header-only: the simulator and its tests share it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "util/text/Utf.h"

namespace TrovSim::BodyFormats {

// "%d" of a value that cannot be negative: "0" or digits without a leading zero (at most
// nine, so it fits an int).
inline bool IsDecimal(const std::string& text) {
    if (text.empty() || text.size() > 9 || (text.size() > 1 && text[0] == '0'))
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Authentication codes the device knows: NONE 0, WEP 1, WPA 2, WPA2 4, WPA2_MIXED 6.
inline bool KnownAuth(int auth) {
    return auth == 0 || auth == 1 || auth == 2 || auth == 4 || auth == 6;
}

// Whether an encryption code goes with an authentication code: an open network carries 0,
// WEP 1 (64-bit) or 2 (128-bit), the WPA kinds 1 (TKIP), 2 (AES) or 3 (TKIP + AES).
inline bool EncFitsAuth(int auth, int enc) {
    if (auth == 0)
        return enc == 0;
    if (auth == 1)
        return enc == 1 || enc == 2;
    return KnownAuth(auth) && enc >= 1 && enc <= 3;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// Splits "k=v&k=v" strictly: every field has a key and "=", no empty field (so no leading,
// trailing or doubled "&"). Values are taken as they are (no percent-decoding).
inline bool SplitStrict(const std::string& body, Fields& out, std::string& reason) {
    out.clear();
    size_t start = 0;
    for (;;) {
        const size_t amp = body.find('&', start);
        const std::string field =
            body.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        const size_t eq = field.find('=');
        if (field.empty() || eq == std::string::npos || eq == 0) {
            reason = "malformed field '" + field + "'";
            return false;
        }
        out.emplace_back(field.substr(0, eq), field.substr(eq + 1));
        if (amp == std::string::npos)
            return true;
        start = amp + 1;
    }
}

// Checks that fields [at, at + keys.size()) carry exactly these keys, in this order.
inline bool KeysAt(const Fields& f, size_t at, const std::vector<std::string>& keys,
                   std::string& reason) {
    for (size_t i = 0; i < keys.size(); ++i) {
        if (at + i >= f.size()) {
            reason = "missing field " + keys[i];
            return false;
        }
        if (f[at + i].first != keys[i]) {
            reason = "expected field " + keys[i] + ", got " + f[at + i].first;
            return false;
        }
    }
    return true;
}

// Checks an authentication and encryption pair given as texts.
inline bool AuthEncOk(const std::string& authText, const std::string& encText,
                      std::string& reason) {
    if (!IsDecimal(authText) || !KnownAuth(std::stoi(authText))) {
        reason = "unknown authentication '" + authText + "'";
        return false;
    }
    if (!IsDecimal(encText) || !EncFitsAuth(std::stoi(authText), std::stoi(encText))) {
        reason = "encryption '" + encText + "' does not go with authentication " + authText;
        return false;
    }
    return true;
}

// "ssidno_N=%s&password_N=%s&channel_N=%d&auth_N=%d&enc_N=%d&format_N=%d" for N = 1..3, the
// groups in rising order, each at most once, none for an empty SSID; an empty body sets
// nothing.
inline bool CheckMultiSsid(const std::string& body, std::string& reason) {
    if (body.empty())
        return true;
    Fields f;
    if (!SplitStrict(body, f, reason))
        return false;
    int last = 0;
    for (size_t at = 0; at < f.size(); at += 6) {
        const std::string& first = f[at].first;
        if (first.size() != 8 || first.compare(0, 7, "ssidno_") != 0 || first[7] < '1' ||
            first[7] > '3') {
            reason = "expected an SSID group, got " + first;
            return false;
        }
        const int n = first[7] - '0';
        if (n <= last) {
            reason = "SSID group " + std::to_string(n) + " out of order";
            return false;
        }
        last = n;
        const std::string k = "_" + std::to_string(n);
        if (!KeysAt(f, at, {"ssidno" + k, "password" + k, "channel" + k, "auth" + k, "enc" + k,
                            "format" + k},
                    reason))
            return false;
        if (f[at].second.empty()) {
            reason = "SSID group " + std::to_string(n) + " for an empty SSID";
            return false;
        }
        if (!IsDecimal(f[at + 2].second)) {
            reason = "bad channel '" + f[at + 2].second + "'";
            return false;
        }
        if (!AuthEncOk(f[at + 3].second, f[at + 4].second, reason))
            return false;
        if (f[at + 5].second != "0") {
            reason = "format must be 0, got '" + f[at + 5].second + "'";
            return false;
        }
    }
    return true;
}

// "ssid=%s&password=%s&auth=%d&enc=%d" with a non-empty SSID.
inline bool CheckLinkup(const std::string& body, std::string& reason) {
    Fields f;
    if (!SplitStrict(body, f, reason) || !KeysAt(f, 0, {"ssid", "password", "auth", "enc"}, reason))
        return false;
    if (f.size() != 4) {
        reason = "unexpected field " + f[4].first;
        return false;
    }
    if (f[0].second.empty()) {
        reason = "empty SSID";
        return false;
    }
    return AuthEncOk(f[2].second, f[3].second, reason);
}

// One field "key=%d"; when `max` is not negative the value must not exceed it.
inline bool CheckSingle(const std::string& body, const char* key, int max,
                        std::string& reason) {
    Fields f;
    if (!SplitStrict(body, f, reason) || !KeysAt(f, 0, {key}, reason))
        return false;
    if (f.size() != 1) {
        reason = "unexpected field " + f[1].first;
        return false;
    }
    if (!IsDecimal(f[0].second) || (max >= 0 && std::stoi(f[0].second) > max)) {
        reason = std::string("bad ") + key + " '" + f[0].second + "'";
        return false;
    }
    return true;
}

// The requests that only read: their body is empty.
inline bool IsReadingRequest(const std::string& cgi) {
    static const char* const kReaders[] = {
        "APMODE_GET",       "MULTI_SSID_GET", "AP_RSSI_GET",      "AP_SITE_SURVEY_GET",
        "RADIO_ONOFF_GET",  "PRODUCT_NAME_GET", "WAN_LINKUP_BSSID", "DHCP_TBL",
        "WAN_MAC_TABLE_GET"};
    for (const char* r : kReaders) {
        if (cgi == r)
            return true;
    }
    return false;
}

// The reason the device refuses this body for that CGI program (the name after
// "/goform/ZEPHRON_CGI_"); empty when it accepts it. Unknown programs are not judged here.
inline std::string Check(const std::string& cgi, const std::string& body) {
    std::string reason;
    if (!TrovUtil::IsValidUtf8(body))
        return "body is not UTF-8";
    if (IsReadingRequest(cgi))
        return body.empty() ? std::string() : "a reading request carries no body";
    bool ok = true;
    if (cgi == "APMODE_SET")
        ok = CheckSingle(body, "mode", -1, reason);
    else if (cgi == "RADIO_ONOFF_SET")
        ok = CheckSingle(body, "switch", 1, reason);
    else if (cgi == "MULTI_SSID_SET")
        ok = CheckMultiSsid(body, reason);
    else if (cgi == "SSID_LINKUP")
        ok = CheckLinkup(body, reason);
    return ok ? std::string() : reason;
}

// Strict RFC 4648 Base64 with "=" padding: a length that is a multiple of four, padding only
// at the end, no unused bits set. False on anything else.
inline bool DecodeBase64Strict(const std::string& in, std::string& out) {
    static const std::string kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out.clear();
    if (in.empty() || in.size() % 4 != 0)
        return false;
    size_t pad = 0;
    if (in[in.size() - 1] == '=')
        pad = in[in.size() - 2] == '=' ? 2 : 1;
    uint32_t buffer = 0;
    int bits = 0;
    for (size_t i = 0; i < in.size() - pad; ++i) {
        const size_t v = kAlphabet.find(in[i]);
        if (v == std::string::npos)
            return false;  // also a "=" inside the text
        buffer = (buffer << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    // What is left over must be zero bits (4 after "==", 2 after "=").
    return (buffer & ((1u << bits) - 1)) == 0;
}

}  // namespace TrovSim::BodyFormats
