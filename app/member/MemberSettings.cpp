// Reading the fixed set-up from "Misc.ini" and the command-line overrides.
#include "app/member/MemberSettings.h"

#include <arpa/inet.h>

#include <cstdlib>

#include "util/config/IniFile.h"

namespace TrovApp {

namespace {

// Buffer size handed to the profile reader for each string key here. The port key is read with 16
// instead, since ParsePort takes at most five characters anyway.
constexpr uint32_t kStringBuffer = 260;  // the profile reader's buffer of the settings

// Accepts only one to five ASCII digits with a value from 1 to 65535, and leaves port untouched on
// failure. For example, "08080" gives 8080, "70000" fails the range check, and "+80" or " 80" fail
// the digit check. Because there are at most five digits, strtoul cannot overflow.
bool ParsePort(const std::string& text, uint32_t& port) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != text.npos)
        return false;
    unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
    if (v == 0 || v > 65535)
        return false;
    port = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

bool IsIPv4Text(const std::string& text) {
    in_addr a{};
    return ::inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// Each flag comes either as "--flag=value" or as "--flag value". Fields of out for flags that are
// not given stay as they were. On an error, out may already hold the values of earlier flags.
bool ParseMemberArgs(const std::vector<std::string>& args, MemberOverrides& out,
                     std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        std::string flag = args[i];
        std::string value;
        bool inlineValue = false;
        // Splits only arguments that begin with "--" and contain '=', at the first '='. For
        // example, "--port=9000" gives flag "--port" and value "9000", and "--port=" gives an
        // empty value that ParsePort rejects.
        if (size_t eq = flag.find('='); flag.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = flag.substr(eq + 1);
            flag = flag.substr(0, eq);
            inlineValue = true;
        }
        const bool known =
            flag == "--local-ip" || flag == "--loopback-ip" || flag == "--port" || flag == "--home";
        if (!known) {
            error = "unknown option \"" + args[i] + "\"";
            return false;
        }
        if (!inlineValue) {
            // The next argument is taken as the value even when it is itself a flag. So "--port
            // --home" fails on the port check, not as a missing value.
            if (i + 1 >= args.size()) {
                error = "option " + flag + " needs a value";
                return false;
            }
            value = args[++i];
        }
        if (flag == "--home")
            continue;  // resolved by the home folder module
        if (flag == "--port") {
            if (!ParsePort(value, out.port)) {
                error = "--port needs a number from 1 to 65535, not \"" + value + "\"";
                return false;
            }
            continue;
        }
        // Only the two address flags get this far.
        if (!IsIPv4Text(value)) {
            error = flag + " needs an IPv4 address, not \"" + value + "\"";
            return false;
        }
        (flag == "--local-ip" ? out.localIp : out.loopbackIp) = value;
    }
    return true;
}

MemberSettings LoadMemberSettings(const std::string& iniPath, const MemberOverrides& overrides) {
    using TrovUtil::CIniFile;
    MemberSettings s;
    s.noUseTrov = CIniFile::GetProfileInt(kMiscSection, "NOUSETROV", 0, iniPath);
    s.softwareType = CIniFile::GetProfileInt(kMiscSection, "SOFTWARE_TYPE", 0, iniPath);
    s.trovDrive =
        CIniFile::GetProfileString(kMiscSection, "TROV_DRIVE", "", iniPath, kStringBuffer);
    s.localIp = CIniFile::GetProfileString(kMiscSection, "LOCAL_IP", "", iniPath, kStringBuffer);
    std::string loopback =
        CIniFile::GetProfileString(kMiscSection, kKeyLoopbackServerIp, "", iniPath, kStringBuffer);
    if (!loopback.empty())
        s.loopbackIp = loopback;
    uint32_t port = 0;
    if (ParsePort(CIniFile::GetProfileString(kMiscSection, kKeyPeerPort, "", iniPath, 16), port))
        s.port = port;
    s.channel = CIniFile::GetProfileInt(kMiscSection, "CHANNEL", 0, iniPath);
    // Values outside 0..13 become 0, so 14 and -1 both end up as 0.
    if (s.channel > 13 || s.channel < 0)
        s.channel = 0;
    s.logLevel = CIniFile::GetProfileInt(kMiscSection, "LOGLEVEL", 0, iniPath);

    // An override only replaces a value when it was given (non-empty, or a non-zero port), so it
    // can never clear LOCAL_IP.
    if (!overrides.localIp.empty())
        s.localIp = overrides.localIp;
    if (!overrides.loopbackIp.empty())
        s.loopbackIp = overrides.loopbackIp;
    if (overrides.port != 0)
        s.port = overrides.port;
    return s;
}

}  // namespace TrovApp
