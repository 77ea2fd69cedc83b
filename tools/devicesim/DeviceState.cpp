// The simulated device's state and CGI replies.
#include "tools/devicesim/DeviceState.h"

#include <set>
#include <sstream>

#include "tools/devicesim/BodyFormats.h"
#include "util/text/XmlEscape.h"

namespace TrovSim {

namespace {

// Handle accepts only targets that begin with this text, and the CGI program name is whatever
// follows it, e.g. "/goform/ZEPHRON_CGI_DHCP_TBL" gives "DHCP_TBL".
constexpr const char* kPrefix = "/goform/ZEPHRON_CGI_";

// Maps the authentication codes that BodyFormats::KnownAuth accepts to the text the replies carry;
// nullptr for any other code is what SetSsids and SSID_LINKUP treat as a bad request.
const char* AuthText(int code) {
    switch (code) {
        case 0:
            return "NONE";
        case 1:
            return "WEP";
        case 2:
            return "WPA";
        case 4:
            return "WPA2";
        case 6:
            return "WPA2_MIXED";
        default:
            return nullptr;
    }
}

// An open network (auth 0) gets empty text whatever the code; WEP takes 1 or 2; every other auth
// takes 1 to 3, e.g. auth 4, code 3 gives "TKIP + AES". Callers test AuthText first, since an
// unknown auth such as 3 still reaches the switch here.
const char* EncText(int auth, int code) {
    if (auth == 0)
        return "";
    if (auth == 1)
        return code == 1 ? "WEP64" : code == 2 ? "WEP128" : nullptr;
    switch (code) {
        case 1:
            return "TKIP";
        case 2:
            return "AES";
        case 3:
            return "TKIP + AES";
        default:
            return nullptr;
    }
}

// Digits only, at most nine so std::stoi cannot overflow; unlike BodyFormats::IsDecimal, leading
// zeros pass, so "007" reads as 7, while an empty text fails.
bool ToInt(const std::string& text, int& out) {
    if (text.empty() || text.size() > 9)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    out = std::stoi(text);
    return true;
}

// Only the value is escaped; the element names passed in here are all literals.
std::string Element(const std::string& name, const std::string& value) {
    return "<" + name + ">" + TrovUtil::XmlEscaped(value) + "</" + name + ">";
}

}  // namespace

// Only the first of the three SSID slots is seeded; the other two keep SimSsid's defaults until
// Apply or MULTI_SSID_SET sets them.
DeviceState::DeviceState() {
    m_ssids[0] = {"Quillora-AP", "passphrase1", 6, "WPA2", "AES"};
}

void DeviceState::SetUser(const std::string& user) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_user = user;
}

void DeviceState::SetPassword(const std::string& password) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_password = password;
}

// The mutex is held for the whole text. Lines take effect as they are read, so when a line is
// refused the lines before it have already changed the state.
bool DeviceState::Apply(const std::string& text, std::string& error) {
    std::lock_guard<std::mutex> guard(m_mutex);
    // The first line of a list key in this text clears that list and later lines append, so
    // "dhcp=a" then "dhcp=b" replaces the old list with [a, b], and a lone "dhcp=" empties it.
    std::set<std::string> listsSeen;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Accepts CRLF line ends as well as LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            error = "not key=value: " + line;
            return false;
        }
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        auto list = [&](std::vector<std::string>& target) {
            if (listsSeen.insert(key).second)
                target.clear();
            if (!value.empty())
                target.push_back(value);
        };
        int number = 0;
        // A number that ToInt refuses does not match here and falls through to the final "bad key
        // or value" error, since "mode", "radio" and "rssi" do not end in 1 to 3.
        if (key == "mode" && ToInt(value, number)) {
            m_mode = static_cast<unsigned>(number);
        } else if (key == "radio" && ToInt(value, number)) {
            m_radio = number;
        } else if (key == "rssi" && ToInt(value, number)) {
            m_rssi = static_cast<unsigned>(number);
        } else if (key == "wanmac") {
            m_wanMac = value;
        } else if (key == "name") {
            m_name = value;
        } else if (key == "version") {
            m_version = value;
        } else if (key == "dhcp") {
            list(m_dhcp);
        } else if (key == "linked") {
            list(m_linked);
        } else if (key == "survey") {
            // "rssi:ssid"
            if (listsSeen.insert(key).second)
                m_survey.clear();
            const size_t colon = value.find(':');
            if (colon == std::string::npos || !ToInt(value.substr(0, colon), number)) {
                error = "survey entries read rssi:ssid";
                return false;
            }
            m_survey.push_back({number, value.substr(colon + 1)});
        } else if (key.size() > 1 && key.back() >= '1' && key.back() <= '3') {
            SimSsid& s = m_ssids[key.back() - '1'];
            const std::string field = key.substr(0, key.size() - 1);
            if (field == "ssid") {
                s.ssid = value;
            } else if (field == "password") {
                s.password = value;
            } else if (field == "channel" && ToInt(value, number)) {
                s.channel = number;
            } else if (field == "auth") {
                s.auth = value;
            } else if (field == "enc") {
                s.enc = value;
            } else {
                error = "bad key or value: " + line;
                return false;
            }
        } else {
            error = "bad key or value: " + line;
            return false;
        }
    }
    return true;
}

// Writes the state as key=value lines, one per list entry, using Apply's keys plus a final wanlink
// line.
std::string DeviceState::Dump() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    std::ostringstream out;
    out << "mode=" << m_mode << "\nradio=" << m_radio << "\nrssi=" << m_rssi
        << "\nwanmac=" << m_wanMac << "\nname=" << m_name << "\nversion=" << m_version << "\n";
    for (int i = 0; i < 3; ++i) {
        const SimSsid& s = m_ssids[i];
        out << "ssid" << i + 1 << "=" << s.ssid << "\npassword" << i + 1 << "=" << s.password
            << "\nchannel" << i + 1 << "=" << s.channel << "\nauth" << i + 1 << "=" << s.auth
            << "\nenc" << i + 1 << "=" << s.enc << "\n";
    }
    for (const auto& e : m_survey)
        out << "survey=" << e.rssi << ":" << e.ssid << "\n";
    for (const auto& ip : m_dhcp)
        out << "dhcp=" << ip << "\n";
    for (const auto& mac : m_linked)
        out << "linked=" << mac << "\n";
    out << "wanlink=" << m_wanLink.ssid << "\n";
    return out.str();
}

// The control path for tests: GET returns Dump, and any other method applies the body through
// Apply and answers 400 with the reason when a line is refused.
RawResponse DeviceState::Control(const RawRequest& request) {
    if (request.target != "/_sim/state")
        return {404, "text/plain", "unknown control path\n", {}};
    if (request.method == "GET")
        return {200, "text/plain", Dump(), {}};
    std::string error;
    if (!Apply(request.body, error))
        return {400, "text/plain", error + "\n", {}};
    return {200, "text/plain", "ok\n", {}};
}

// Checks run in this order: path prefix, POST, Basic credential, then body form, and only then
// does Reply read or change state. The last field of each response is the reason the simulator
// logs.
RawResponse DeviceState::Handle(const RawRequest& request, const Fault* fault) {
    if (request.target.rfind(kPrefix, 0) != 0)
        return {404, "text/html", "<html>404</html>", {}, "unknown path"};
    if (request.method != "POST")
        return {405, "text/html", "<html>405</html>", {}, "method " + request.method};
    // Basic authentication with the device's one account, strictly padded Base64.
    const std::string auth = request.Header("Authorization");
    // The credential is copied under the lock and the lock released before Reply, which takes the
    // same mutex itself.
    std::string expected;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        expected = m_user + ":" + m_password;
    }
    std::string credential;
    // Skips the six characters of "Basic "; a header without that prefix never reaches the
    // decoder.
    const bool decoded = auth.rfind("Basic ", 0) == 0 &&
                         BodyFormats::DecodeBase64Strict(auth.substr(6), credential);
    if (!decoded || credential != expected) {
        return {401,
                "text/html",
                "<html>401</html>",
                {"WWW-Authenticate: Basic realm=\"device\""},
                decoded ? "wrong credential" : "no Basic credential in padded Base64"};
    }
    const std::string cgi = request.target.substr(std::string(kPrefix).size());
    // A body outside the program's form is refused before anything changes: status 1.
    std::string error = BodyFormats::Check(cgi, request.body);
    std::string body;
    if (error.empty())
        body = Reply(cgi, request.body, error);
    // BodyFormats::Check does not judge unknown programs, so they reach Reply, which marks them
    // "unknown" with an empty body.
    if (body.empty() && error == "unknown")
        return {404, "text/html", "<html>404</html>", {}, "unknown program " + cgi};
    // Status is "0" when neither Check nor Reply set an error, else "1"; a "devstatus" fault
    // replaces it with its own value, while the reply body stays as built.
    std::string status = error.empty() ? "0" : "1";
    if (fault != nullptr && fault->action == "devstatus")
        status = std::to_string(fault->value);
    return {200,
            "text/xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><response>" + Element("status", status) +
                body + "</response>",
            {},
            error};
}

// Called from Reply with m_mutex already held, so it takes no lock. Groups are built into a copy
// and written back only when all present groups read well, so one bad group leaves all three slots
// unchanged. A group whose ssidno_N key is missing keeps its slot.
bool DeviceState::SetSsids(const std::string& body, std::string& error) {
    const auto form = ParseForm(body);
    SimSsid next[3] = {m_ssids[0], m_ssids[1], m_ssids[2]};
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i + 1);
        bool present = false;
        for (const auto& kv : form)
            present = present || kv.first == "ssidno_" + n;
        if (!present)
            continue;  // this SSID number is left as it is
        int channel = 0, auth = 0, enc = 0, format = 0;
        if (!ToInt(FormValue(form, "channel_" + n), channel) ||
            !ToInt(FormValue(form, "auth_" + n), auth) ||
            !ToInt(FormValue(form, "enc_" + n), enc) ||
            !ToInt(FormValue(form, "format_" + n), format) || AuthText(auth) == nullptr ||
            EncText(auth, enc) == nullptr) {
            error = "bad SSID group " + n;
            return false;
        }
        next[i] = {FormValue(form, "ssidno_" + n), FormValue(form, "password_" + n), channel,
                   AuthText(auth), EncText(auth, enc)};
    }
    for (int i = 0; i < 3; ++i)
        m_ssids[i] = next[i];
    return true;
}

// Returns the XML fragment that follows the status element, empty for setters; error stays empty
// on success and is "unknown" for a program it does not know.
std::string DeviceState::Reply(const std::string& cgi, const std::string& body,
                               std::string& error) {
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto form = ParseForm(body);
    int number = 0;
    if (cgi == "APMODE_GET")
        return Element("mode", std::to_string(m_mode));
    if (cgi == "APMODE_SET") {
        if (ToInt(FormValue(form, "mode"), number)) {
            m_mode = static_cast<unsigned>(number);
        } else {
            error = "bad mode";
        }
        return {};
    }
    if (cgi == "MULTI_SSID_GET") {
        std::string out;
        for (const SimSsid& s : m_ssids) {
            out += "<ssidno>" + Element("ssid", s.ssid) +
                   Element("channel", std::to_string(s.channel)) + Element("auth", s.auth) +
                   Element("enc", s.enc) + Element("password", s.password) + "</ssidno>";
        }
        return out;
    }
    if (cgi == "MULTI_SSID_SET") {
        SetSsids(body, error);
        return {};
    }
    if (cgi == "AP_RSSI_GET")
        return Element("rssi", std::to_string(m_rssi));
    if (cgi == "AP_SITE_SURVEY_GET") {
        std::string out = "<wifi-array>";
        for (const SurveyEntry& e : m_survey) {
            out += "<wifi>" + Element("rssi", std::to_string(e.rssi)) + Element("ssid", e.ssid) +
                   "</wifi>";
        }
        return out + "</wifi-array>";
    }
    if (cgi == "SSID_LINKUP") {
        int auth = 0, enc = 0;
        if (FormValue(form, "ssid").empty() || !ToInt(FormValue(form, "auth"), auth) ||
            !ToInt(FormValue(form, "enc"), enc) || AuthText(auth) == nullptr ||
            EncText(auth, enc) == nullptr) {
            error = "bad link request";
        } else {
            // The link target keeps channel 0, since SSID_LINKUP carries no channel.
            m_wanLink = {FormValue(form, "ssid"), FormValue(form, "password"), 0, AuthText(auth),
                         EncText(auth, enc)};
        }
        return {};
    }
    if (cgi == "RADIO_ONOFF_SET") {
        // Any number other than 0 or 1 is refused, matching the limit of 1 that BodyFormats::Check
        // applies to "switch".
        if (ToInt(FormValue(form, "switch"), number) && number <= 1) {
            m_radio = number;
        } else {
            error = "bad switch";
        }
        return {};
    }
    if (cgi == "RADIO_ONOFF_GET")
        return Element("radio", std::to_string(m_radio));
    if (cgi == "PRODUCT_NAME_GET")
        return Element("name", m_name) + Element("version", m_version);
    if (cgi == "WAN_LINKUP_BSSID") {
        std::string out = "<mac-array>";
        for (const std::string& mac : m_linked)
            out += Element("mac", mac);
        return out + "</mac-array>";
    }
    if (cgi == "DHCP_TBL") {
        std::string out = "<ip-array>";
        for (const std::string& ip : m_dhcp)
            out += Element("ip", ip);
        return out + "</ip-array>";
    }
    if (cgi == "WAN_MAC_TABLE_GET")
        return Element("mac", m_wanMac);
    error = "unknown";
    return {};
}

}  // namespace TrovSim
