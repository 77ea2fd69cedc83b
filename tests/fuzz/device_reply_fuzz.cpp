// libFuzzer target: arbitrary bytes as the body of a device or update-server reply, read by
// every reply reader the operations use (mode, settings' status, SSIDs, signal, survey,
// radio, name, WAN MAC, linked devices, DHCP table, version). Besides crashes and sanitizer
// reports, a reader that breaks its own promise (a survey entry that is empty or not ASCII,
// a MAC that is not 12 characters, an output touched on failure) aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/device/ReplyReaders.h"
#include "util/log/Logger.h"

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "reply reader broke its promise: %s\n", what);
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TrovUtil::Logger::logLev = -1;  // no log files from fuzzing
    namespace R = TrovNet::ReplyReaders;
    const std::string text(reinterpret_cast<const char*>(data), size);

    unsigned mode = 77;
    if (!R::Mode(text, mode))
        Check(mode == 77, "mode changed on failure");
    R::Status(text);

    std::vector<TrovGlobal::SSIDInfo> ssids(1);
    const int ssidsOk = R::Ssids(text, ssids);
    Check(ssidsOk || ssids.size() == 1, "SSIDs appended on failure");

    unsigned rssi = 77;
    if (!R::Rssi(text, rssi))
        Check(rssi == 77, "signal changed on failure");

    std::vector<TrovGlobal::SSIDInfo2> survey;
    R::Survey(text, survey);
    for (const auto& entry : survey) {
        Check(!entry.strSSID.empty(), "empty survey SSID");
        for (unsigned char c : entry.strSSID)
            Check(c <= 127, "non-ASCII survey SSID");
    }

    int on = 77;
    if (R::Radio(text, on))
        Check(on == 0 || on == 1, "radio neither on nor off");
    else
        Check(on == 77, "radio changed on failure");

    TrovGlobal::TrovName name{"n", "v"};
    if (!R::Name(text, name))
        Check(name.strName == "n" && name.strVersion == "v", "name changed on failure");

    std::string mac = "unchanged";
    if (R::WanMac(text, mac))
        Check(mac.size() == 12, "WAN MAC not 12 characters");
    else
        Check(mac == "unchanged", "WAN MAC changed on failure");

    std::vector<std::string> list;
    R::LinkedMacs(text, list);
    R::IpList(text, list);

    TrovGlobal::VersionInfo info{"c", "n", "u", "t"};
    const auto version = R::Version(text, info);
    Check(version == TrovNet::CTrovNetApi::GETHAV_OK ||
              version == TrovNet::CTrovNetApi::GETHAV_BAD_REPLY,
          "version result neither OK nor bad reply");
    return 0;
}
