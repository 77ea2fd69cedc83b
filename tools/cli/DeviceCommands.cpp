// device: the device's HTTP interface (mode, SSIDs, radio, signal, survey, product name),
// gateway and member discovery, and the version check against the update server. HOST is
// the device's address ("a.b.c.d" or "a.b.c.d:port"); the credential and the update
// server's host come from the home folder's "Misc.ini".
//
// A stop signal ends a device exchange, and the device's settle wait, at once: it cancels a
// cancel token that member discovery takes as its argument and every other operation finds
// as its thread's current token.
#include <cstdlib>

#include "net/device/TrovNetApi.h"
#include "net/http/CancelToken.h"
#include "shared/GlobalData.h"
#include "shared/SSIDInfo.h"
#include "tools/cli/Interrupt.h"
#include "tools/cli/Subcommands.h"
#include "util/config/BuildInfo.h"
#include "util/config/HomeFolder.h"
#include "util/config/IniFile.h"

namespace TrovCli {

namespace {

using TrovNet::CTrovNetApi;

// Tells a cancelled exchange, which gets the signal's exit code, apart from a device that failed
// or refused, which gets EXIT_COMM ("not reachable" in the help).
int DeviceFailed(const CliContext& ctx, const std::string& what) {
    if (ctx.Interrupted())  // the stop signal cancelled the exchange or the settle wait
        return Fail(ctx, what + ": interrupted", CInterrupt::ExitCode());
    return Fail(ctx, what + ": the device did not answer, or refused the request", EXIT_COMM);
}

// With a value, it sets the mode and then reads it back, so the output always shows the mode the
// device reports afterwards, not the value asked for. In the human text, 0 is shown as parent and
// any other value as child.
int ModeCmd(CliContext& ctx, const std::string& host, std::vector<std::string>& rest) {
    if (rest.size() == 1) {
        if (rest[0] != "0" && rest[0] != "1")
            return Usage(ctx, "device mode HOST [0|1]");
        if (!CTrovNetApi::SetTrovMode(host, rest[0] == "1" ? 1 : 0))
            return DeviceFailed(ctx, "device mode");
    }
    unsigned mode = 0;
    if (!CTrovNetApi::GetTrovMode(host, mode))
        return DeviceFailed(ctx, "device mode");
    CJson j;
    j.BeginObject().Field("ok", true).Field("mode", static_cast<uint64_t>(mode)).EndObject();
    // Emit receives both the JSON object and the human text, so both forms are built every time.
    Emit(ctx, j, std::to_string(mode) + (mode == 0 ? " (parent)\n" : " (child)\n"));
    return EXIT_OK;
}

int SsidsCmd(CliContext& ctx, const std::string& host) {
    std::vector<TrovGlobal::SSIDInfo> ssids;
    if (!CTrovNetApi::GetTrovAPSSIDs(host, ssids))
        return DeviceFailed(ctx, "device ssids");
    CJson j;
    j.BeginObject().Field("ok", true).Key("ssids").BeginArray();
    std::string human;
    // One pass fills the JSON array and the human lines, giving the same entries in the same order
    // in both outputs.
    for (const auto& s : ssids) {
        // Pass phrases are not shown.
        j.BeginObject()
            .Field("ssid", s.strSSID)
            .Field("authentication", s.strAuthentication)
            .Field("encryption", s.strEncryption)
            .Field("channel", s.nChannel)
            .EndObject();
        // Gives lines of the form "NAME  AUTH/ENC  channel 6".
        human += s.strSSID + "  " + s.strAuthentication + "/" + s.strEncryption + "  channel " +
                 std::to_string(s.nChannel) + "\n";
    }
    j.EndArray().EndObject();
    Emit(ctx, j, human);
    return EXIT_OK;
}

// Same set-then-read pattern as mode: "on" sends 1 and "off" sends 0, then the status is read back
// and printed.
int RadioCmd(CliContext& ctx, const std::string& host, std::vector<std::string>& rest) {
    if (rest.size() == 1) {
        if (rest[0] != "on" && rest[0] != "off")
            return Usage(ctx, "device radio HOST [on|off]");
        if (!CTrovNetApi::EnableRadio(host, rest[0] == "on" ? 1 : 0))
            return DeviceFailed(ctx, "device radio");
    }
    int on = 0;
    if (!CTrovNetApi::GetRadioStatus(host, on))
        return DeviceFailed(ctx, "device radio");
    CJson j;
    // Any nonzero status counts as on.
    j.BeginObject().Field("ok", true).Field("radio", on != 0).EndObject();
    Emit(ctx, j, on ? "on\n" : "off\n");
    return EXIT_OK;
}

int SignalCmd(CliContext& ctx, const std::string& host) {
    unsigned rssi = 0;
    if (!CTrovNetApi::GetAPRssi(host, rssi))
        return DeviceFailed(ctx, "device signal");
    CJson j;
    j.BeginObject().Field("ok", true).Field("rssi", static_cast<uint64_t>(rssi)).EndObject();
    Emit(ctx, j, std::to_string(rssi) + "\n");
    return EXIT_OK;
}

int SurveyCmd(CliContext& ctx, const std::string& host) {
    std::vector<TrovGlobal::SSIDInfo2> list;
    if (!CTrovNetApi::GetSSIDList(host, list))
        return DeviceFailed(ctx, "device survey");
    CJson j;
    j.BeginObject().Field("ok", true).Key("networks").BeginArray();
    std::string human;
    for (const auto& s : list) {
        j.BeginObject().Field("ssid", s.strSSID).Field("signal", s.nSignal).EndObject();
        // In the human text the signal comes first, which keeps the start of each line aligned
        // better than the SSIDs would.
        human += std::to_string(s.nSignal) + "  " + s.strSSID + "\n";
    }
    j.EndArray().EndObject();
    Emit(ctx, j, human);
    return EXIT_OK;
}

int NameCmd(CliContext& ctx, const std::string& host) {
    TrovGlobal::TrovName name;
    if (!CTrovNetApi::GetTrovName(host, name))
        return DeviceFailed(ctx, "device name");
    CJson j;
    j.BeginObject()
        .Field("ok", true)
        .Field("name", name.strName)
        .Field("version", name.strVersion)
        .EndObject();
    Emit(ctx, j, name.strName + " " + name.strVersion + "\n");
    return EXIT_OK;
}

int GatewayCmd(CliContext& ctx) {
    // The discovery functions read the client session's global data block (fixed set-up
    // and connection kind from this home's settings).
    std::string gateway, localIp;
    if (!CTrovNetApi::GetGateway(gateway, localIp))
        return Fail(ctx, "device gateway: no device found", EXIT_COMM);
    CJson j;
    j.BeginObject()
        .Field("ok", true)
        .Field("gateway", gateway)
        .Field("local_ip", localIp)
        .EndObject();
    // An empty gateway is shown as "-" in the human text but stays an empty string in the JSON.
    Emit(ctx, j,
         "gateway:  " + (gateway.empty() ? std::string("-") : gateway) + "\nlocal ip: " + localIp +
             "\n");
    return EXIT_OK;
}

int MembersCmd(CliContext& ctx, const std::string& host, bool skipMode) {
    // The discovery functions read the client session's global data block (fixed set-up
    // and connection kind from this home's settings).
    std::vector<std::string> ips;
    // A stop signal cancels the token, which ends the exchange under way at once.
    TrovNet::CCancelToken cancel;
    // Stays 0 when discovery finds nothing or fails; only nonzero counts as success.
    int found = 0;
    {
        // The inner block removes the signal handler as soon as discovery returns. The token is
        // declared outside the block, so it outlives the handler that cancels it.
        CInterrupt::CCancelScope scope([&cancel] { cancel.Cancel(); });
        found = CTrovNetApi::GetAllIPsInTrovNet(skipMode ? 1 : 0, host, ips, cancel);
    }
    // Checked before the result, so an interrupted pass reports "interrupted" even if some
    // addresses were already collected.
    if (ctx.Interrupted())
        return Fail(ctx, "device members: interrupted", CInterrupt::ExitCode());
    if (!found)
        return DeviceFailed(ctx, "device members");
    CJson j;
    j.BeginObject().Field("ok", true).Key("addresses").BeginArray();
    std::string human;
    for (const std::string& ip : ips) {
        j.Str(ip);
        human += ip + "\n";
    }
    j.EndArray().EndObject();
    Emit(ctx, j, human);
    return EXIT_OK;
}

// Dotted numbers compared part by part; text after the digits of a part is ignored.
int CompareVersions(const std::string& a, const std::string& b) {
    // i and k mark the start of the current part in a and b. A string that runs out counts as 0,
    // so "1.2" equals "1.2.0".
    size_t i = 0, k = 0;
    while (i < a.size() || k < b.size()) {
        // strtoul reads only the leading digits of a part. "1.10" against "1.9" compares 1 with 1,
        // then 10 with 9, and returns 1; "2.0beta" reads its second part as 0.
        const unsigned long x = i < a.size() ? std::strtoul(a.c_str() + i, nullptr, 10) : 0;
        const unsigned long y = k < b.size() ? std::strtoul(b.c_str() + k, nullptr, 10) : 0;
        if (x != y)
            return x < y ? -1 : 1;
        // Moves past the next '.', or to the end when there is none, so that the loop stops once
        // both strings are used up.
        i = a.find('.', i);
        k = b.find('.', k);
        i = i == std::string::npos ? a.size() : i + 1;
        k = k == std::string::npos ? b.size() : k + 1;
    }
    return 0;
}

int VersionCmd(CliContext& ctx, std::vector<std::string>& rest, bool device, bool hostGiven,
               std::string host) {
    // When --host is not given, the host comes from UPDATE_SERVER_HOST in the home folder's
    // Misc.ini, with "" when the key is missing.
    if (!hostGiven)
        host = TrovUtil::CIniFile::GetProfileString("MISC", "UPDATE_SERVER_HOST", "",
                                                    ctx.home + "/Misc.ini", 260);
    if (!rest.empty())
        return Usage(ctx, "device version [--device] [--host HOST]");
    if (host.empty())
        return Fail(ctx, "device version: no update server (UPDATE_SERVER_HOST in Misc.ini)",
                    EXIT_COMM);
    TrovGlobal::VersionInfo info;
    // --device asks the update server with the other part number and leaves the installed client
    // out of the result.
    const auto result = CTrovNetApi::GetTrovAppLatestVersion(
        host, "/vercheck.php", device ? "partnum=RT77Driver" : "partnum=RTP77", info);
    // The interrupt is checked only when the exchange failed, so a reply that arrived before a
    // late signal is still reported.
    if (result != CTrovNetApi::GETHAV_OK && ctx.Interrupted())
        return Fail(ctx, "device version: interrupted", CInterrupt::ExitCode());
    // A network error is EXIT_COMM. Any other non-OK result means a reply was received but could
    // not be used, which is EXIT_FAILED.
    if (result == CTrovNetApi::GETHAV_NETWORK_ERROR)
        return Fail(ctx, "device version: the update server could not be reached", EXIT_COMM);
    if (result != CTrovNetApi::GETHAV_OK)
        return Fail(ctx, "device version: the update server's reply cannot be used", EXIT_FAILED);
    // Only the client's own version is compared. With latest "1.10.0" and installed "1.9.3", newer
    // is true.
    const bool newer = !device && CompareVersions(info.strVersionName, QUILLORA_VERSION) > 0;
    CJson j;
    j.BeginObject()
        .Field("ok", true)
        .Field("latest", info.strVersionName)
        .Field("version_code", info.strVersionCode)
        .Field("url", info.strUrl)
        .Field("update_time", info.strUpdateTime);
    if (!device)
        j.Field("installed", QUILLORA_VERSION).Field("update_available", newer);
    j.EndObject();
    std::string human = "latest:    " + info.strVersionName + " (" + info.strUpdateTime + ")\n";
    if (!device)
        human += std::string("installed: ") + QUILLORA_VERSION +
                 (newer ? "\nA newer version is available: " + info.strUrl + "\n" : "\n");
    Emit(ctx, j, human);
    return EXIT_OK;
}

int MembersAt(CliContext& ctx, std::vector<std::string>& rest, bool skipMode) {
    int rc = 0;
    if (!NoUnknownOptions(ctx, rest, rc))
        return rc;
    if (rest.size() != 1)
        return Usage(ctx, "device members needs the device's GATEWAY address and nothing else");
    return MembersCmd(ctx, rest[0], skipMode);
}

}  // namespace

int CmdDevice(CliContext& ctx, std::vector<std::string>& args) {
    // The flags are taken out of args wherever they stand. After that, any other option left is an
    // error, and the operation is the first argument remaining.
    const bool skipMode = TakeFlag(args, "--skip-mode");
    const bool device = TakeFlag(args, "--device");
    std::string host;
    const bool hostGiven = TakeOption(args, "--host", host);
    int rc = 0;
    if (!NoUnknownOptions(ctx, args, rc))
        return rc;
    if (args.empty())
        return Usage(ctx, "device needs an operation");
    const std::string op = args[0];
    std::vector<std::string> rest(args.begin() + 1, args.end());
    // Each flag is rejected for operations it does not belong to, instead of being ignored.
    if (skipMode && op != "members")
        return Usage(ctx, "--skip-mode belongs to device members");
    if ((device || hostGiven) && op != "version")
        return Usage(ctx, "--device and --host belong to device version");
    // members runs before the token scope below, because discovery takes its own token as an
    // argument.
    if (op == "members")
        return MembersAt(ctx, rest, skipMode);
    // A stop signal cancels the exchange under way (and the device's settle wait) at once.
    TrovNet::CCancelToken token;
    // The signal handler cancels the token, and the TrovNet scope makes it this thread's current
    // token, so every operation below can be cancelled. Both scopes end in reverse order when the
    // function returns.
    CInterrupt::CCancelScope onSignal([&token] { token.Cancel(); });
    TrovNet::CCancelScope cancellable(token);
    if (op == "version")
        return VersionCmd(ctx, rest, device, hostGiven, host);
    if (op == "gateway")
        return rest.empty() ? GatewayCmd(ctx) : Usage(ctx, "device gateway takes no arguments");
    // The host is required before the operation name is checked, so "device foo" with no host
    // reports a missing HOST rather than an unknown operation.
    if (rest.empty())
        return Usage(ctx, "device " + op + " needs the device's HOST");
    const std::string deviceHost = rest[0];
    rest.erase(rest.begin());
    const bool takesValue = op == "mode" || op == "radio";
    // mode and radio accept one optional value after the host; the other operations accept none.
    // "device mode H 1 2" is too many.
    if (rest.size() > (takesValue ? 1u : 0u))
        return Usage(ctx, "too many arguments for device " + op);
    if (op == "mode")
        return ModeCmd(ctx, deviceHost, rest);
    if (op == "ssids")
        return SsidsCmd(ctx, deviceHost);
    if (op == "radio")
        return RadioCmd(ctx, deviceHost, rest);
    if (op == "signal")
        return SignalCmd(ctx, deviceHost);
    if (op == "survey")
        return SurveyCmd(ctx, deviceHost);
    if (op == "name")
        return NameCmd(ctx, deviceHost);
    return Usage(ctx, "unknown device operation \"" + op + "\"");
}

}  // namespace TrovCli
