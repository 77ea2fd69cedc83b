// The first start's choice, the default route's address and the account rules of a name.
#include "app/member/FirstStart.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <sstream>

#include "app/member/MemberSettings.h"
#include "util/config/IniFile.h"
#include "util/log/Logger.h"

namespace TrovApp {

namespace {

constexpr const char* kIniName = "Misc.ini";
constexpr uint32_t kPathBuffer = 260;

std::string WithSlash(const std::string& folder) {
    return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

// A text of blanks only gives ""; otherwise both ends are cut, e.g. "  Ann \n" gives "Ann".
std::string Trim(const std::string& s) {
    const char* blank = " \t\r\n";
    const size_t first = s.find_first_not_of(blank);
    if (first == std::string::npos)
        return std::string();
    return s.substr(first, s.find_last_not_of(blank) - first + 1);
}

class CSystemRouteSource : public IRouteSource {
public:
    // The whole routing table is returned as one text, so that DefaultRouteInterface can be tested
    // with a text of its own through a replaced source.
    std::string RouteTable() override {
        std::ifstream in("/proc/net/route");
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool Adapters(std::vector<TrovNet::AdapterInfo>& adapters) override {
        // A new adapter source is made for each call.
        return TrovNet::MakeLinuxAdapterSource()->Read(adapters);
    }
};

}  // namespace

bool ParseJoinChoice(const std::string& text, JoinChoice& choice) {
    if (text == "device")
        choice = JoinChoice::Device;
    else if (text == "network")
        choice = JoinChoice::Network;
    else
        return false;
    return true;
}

const char* JoinChoiceName(JoinChoice choice) {
    return choice == JoinChoice::Device ? "device" : "network";
}

bool IsFirstStart(const std::string& home) {
    struct stat st {};
    // Only ENOENT counts as a first start; a stat failing for another reason (permission, say) is
    // treated as an existing Misc.ini.
    return ::stat((WithSlash(home) + kIniName).c_str(), &st) != 0 && errno == ENOENT;
}

JoinChoice ReadJoinChoice(const std::string& iniPath) {
    // A missing NOUSETROV key reads as 0, so a Misc.ini without it gives Device.
    return TrovUtil::CIniFile::GetProfileInt(kMiscSection, "NOUSETROV", 0, iniPath) != 0
               ? JoinChoice::Network
               : JoinChoice::Device;
}

std::shared_ptr<IRouteSource> MakeSystemRouteSource() {
    return std::make_shared<CSystemRouteSource>();
}

std::string DefaultRouteInterface(const std::string& routeTable) {
    std::istringstream lines(routeTable);
    std::string line, best;
    unsigned long bestMetric = std::numeric_limits<unsigned long>::max();
    // The first line holds the column titles. Each later row needs at least eight
    // whitespace-separated fields; destination, flags and mask are read as hex and the metric as
    // decimal, and any row that does not parse is skipped.
    std::getline(lines, line);  // column titles
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string iface, dest, gateway, flags, refcnt, use, metric, mask;
        if (!(fields >> iface >> dest >> gateway >> flags >> refcnt >> use >> metric >> mask))
            continue;
        unsigned long d = 0, f = 0, m = 0, k = 0;
        try {
            d = std::stoul(dest, nullptr, 16);
            f = std::stoul(flags, nullptr, 16);
            m = std::stoul(mask, nullptr, 16);
            k = std::stoul(metric, nullptr, 10);
        } catch (...) {
            continue;
        }
        constexpr unsigned long kRouteUp = 0x1;  // RTF_UP
        // A default route has destination 0 and mask 0 and carries the up flag. For example, with
        // rows "eth0 00000000 … 0003 0 0 100 00000000" and "wlan0 00000000 … 0003 0 0 600
        // 00000000", both qualify (flags 3 include the up bit) and eth0 is chosen for its metric
        // 100.
        if (d != 0 || m != 0 || (f & kRouteUp) == 0)
            continue;
        // Only a strictly smaller metric replaces the current best, so between equal metrics the
        // earlier row is kept.
        if (best.empty() || k < bestMetric) {
            best = iface;
            bestMetric = k;
        }
    }
    return best;
}

std::string DefaultRouteAddress(IRouteSource& source) {
    const std::string iface = DefaultRouteInterface(source.RouteTable());
    if (iface.empty())
        return std::string();
    std::vector<TrovNet::AdapterInfo> adapters;
    if (!source.Adapters(adapters))
        return std::string();
    for (const TrovNet::AdapterInfo& a : adapters) {
        if (a.strName == iface && a.strAddress != "0.0.0.0")
            return a.strAddress;
    }
    return std::string();
}

std::string DefaultSharedFolder(const std::string& home) {
    return WithSlash(home) + "Shared";
}

bool WriteJoinChoice(const std::string& home, const JoinSettings& settings, std::string& error) {
    using TrovUtil::CIniFile;
    const std::string ini = WithSlash(home) + kIniName;
    auto write = [&](const char* key, const std::string& value) {
        if (CIniFile::WriteProfileString(kMiscSection, key, value, ini) == 1)
            return true;
        error = "cannot write " + std::string(key) + " to " + ini;
        return false;
    };
    if (settings.choice == JoinChoice::Device) {
        // The device's set-up writes NOUSETROV only; TROV_DRIVE, LOCAL_IP and SOFTWARE_TYPE keep
        // whatever values they already had.
        if (!write("NOUSETROV", "0"))
            return false;
    } else {
        // A TROV_DRIVE already set is kept; otherwise the fixed set-up gets "<home>/Shared". mkdir
        // makes only the last folder of that path, and EEXIST is accepted.
        std::string drive =
            CIniFile::GetProfileString(kMiscSection, "TROV_DRIVE", "", ini, kPathBuffer);
        if (drive.empty())
            drive = DefaultSharedFolder(home);
        if (::mkdir(drive.c_str(), 0755) != 0 && errno != EEXIST) {
            error = "cannot make the shared folder " + drive;
            return false;
        }
        // The writes stop at the first one that fails, so the keys before it may already be in
        // Misc.ini when false is returned.
        if (!write("NOUSETROV", "1") || !write("SOFTWARE_TYPE", "0") ||
            !write("TROV_DRIVE", drive) || !write("LOCAL_IP", settings.localIp))
            return false;
    }
    // offerHelp false leaves any CONFIRM_CALLHELP that is already in the file as it is.
    if (settings.offerHelp && !write("CONFIRM_CALLHELP", "1"))
        return false;
    TROV_LOG_INFO("this PC joins %s (%s)", JoinChoiceName(settings.choice),
                  settings.localIp.empty() ? "-" : settings.localIp.c_str());
    return true;
}

std::string FitUserName(const std::string& name) {
    std::string s = Trim(name);
    if (s.size() <= kMaxUserNameBytes)
        return s;
    // s[cut] is the first byte past the limit. When it is a continuation byte, the character
    // straddles the limit, and cut moves back to that character's lead byte so the whole character
    // is left out. For example, 39 ASCII bytes followed by "é" (2 bytes) make 41 bytes; s[40] is a
    // continuation byte, cut becomes 39, and 39 bytes are kept.
    size_t cut = kMaxUserNameBytes;
    // Back to the first byte of a character (continuation bytes are 10xxxxxx).
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)
        --cut;
    // Trimmed again because the cut may leave blanks at the end.
    return Trim(s.substr(0, cut));
}

bool IsAcceptableUserName(const std::string& name) {
    // No cutting is done here: a name of 41 bytes after trimming is rejected even though
    // FitUserName would shorten it.
    const std::string s = Trim(name);
    return !s.empty() && s.size() <= kMaxUserNameBytes;
}

}  // namespace TrovApp
