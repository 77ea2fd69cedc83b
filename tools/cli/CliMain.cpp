// quillora-cli: the command-line client of the peer protocol and of the device's HTTP
// interface. Global options come before the subcommand; see --help and docs/headless.md.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/member/MemberSettings.h"
#include "core/access/PeerAddresses.h"
#include "tools/cli/Subcommands.h"
#include "util/config/BuildInfo.h"
#include "util/config/HomeFolder.h"
#include "util/config/IniFile.h"
#include "util/log/Logger.h"
#include "util/text/TextCatalogue.h"

namespace TrovCli {

const std::vector<Subcommand>& AllSubcommands() {
    static const std::vector<Subcommand> table = {
        {"list", CmdList, "MEMBER [PATH] [--nested]", "list a folder (default: the shared drive)"},
        {"boxes", CmdBoxes, "MEMBER [--open|--closed] [--nested]", "list the member's boxes"},
        {"stat", CmdStat, "MEMBER PATH", "size, times and contents of a file or folder"},
        {"type", CmdType, "MEMBER PATH", "file or folder"},
        {"exists", CmdExists, "MEMBER PATH", "exit code 0 when it exists, 3 when not"},
        {"fs", CmdFs, "MEMBER [PATH]", "file system behind a path"},
        {"df", CmdDf, "MEMBER [PATH]", "total and free space behind a path"},
        {"link-info", CmdLinkInfo, "MEMBER PATH", "where a shortcut points"},
        {"member-info", CmdMemberInfo, "MEMBER", "the member's description"},
        {"mode-time", CmdModeTime, "MEMBER", "ask the member for a mode-change slot"},
        {"get", CmdGet, "MEMBER REMOTE LOCAL [--force]", "copy a file from a member"},
        {"put", CmdPut, "LOCAL MEMBER REMOTE [--force]", "copy a file to a member"},
        {"mkdir", CmdMkdir, "MEMBER PATH", "create a folder"},
        {"rm", CmdRm, "MEMBER PATH", "delete a file or an empty folder"},
        {"mv", CmdMv, "MEMBER PATH NEW-NAME", "rename in place"},
        {"ln", CmdLn, "MEMBER TARGET LINK [--unique|--replace]", "create a shortcut"},
        {"search", CmdSearch, "MEMBER FOLDER QUERY", "find names below a folder"},
        {"chat", CmdChat, "MEMBER[,MEMBER...] TEXT", "send a chat message"},
        {"device", CmdDevice,
         "mode|ssids|radio|signal|survey|name|members HOST [VALUE] | gateway | version "
         "[--device] [--host H]",
         "the device's HTTP interface and the version check"},
    };
    return table;
}

namespace {

std::atomic<bool> g_interrupted{false};

void OnStopSignal(int) {
    g_interrupted = true;
}

void PrintHelp() {
    printf(
        "usage: quillora-cli [--json] [--home DIR] [--port N] [--timeout MS] [--no-progress]\n"
        "                    SUBCOMMAND ARGS...\n\n"
        "MEMBER is a member's IPv4 address, or \"local\" for this PC's own member.\n"
        "PATH is relative to the member's shared drive (\"\\\" or \"/\" between names).\n\n");
    for (const Subcommand& s : AllSubcommands())
        printf("  %-12s %s\n  %-12s   %s\n", s.name, s.usage, "", s.help);
    printf(
        "\nexit codes: 0 ok, 1 usage, 2 not reachable, 3 not found, 4 access denied, 5 exists,\n"
        "            6 folder not empty, 7 in use, 8 no space, 9 other failure, 10 "
        "interrupted\n");
}

bool ParseNumber(const char* text, uint32_t& out) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (end == text || *end != 0 || v == 0 || v > 0xFFFFFFFFul)
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

}  // namespace TrovCli

int main(int argc, char** argv) {
    using namespace TrovCli;
    CliContext ctx;
    ctx.interrupted = &g_interrupted;
    bool noProgress = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const std::string a = argv[i];
        auto value = [&](uint32_t& out) {
            if (i + 1 >= argc || !ParseNumber(argv[i + 1], out)) {
                Usage(ctx, a + " needs a positive number");
                return false;
            }
            ++i;
            return true;
        };
        if (a == "--help" || a == "-h") {
            PrintHelp();
            return EXIT_OK;
        } else if (a == "--version") {
            printf("quillora-cli %s\n", QUILLORA_VERSION);
            return EXIT_OK;
        } else if (a == "--json") {
            ctx.json = true;
        } else if (a == "--no-progress") {
            noProgress = true;
        } else if (a == "--port") {
            if (!value(ctx.port) || ctx.port > 65535)
                return EXIT_USAGE;
        } else if (a == "--timeout") {
            if (!value(ctx.timeoutMs))
                return EXIT_USAGE;
        } else if (a == "--home") {
            if (i + 1 >= argc)
                return Usage(ctx, "--home needs a folder");
            ++i;  // resolved below with the other sources of the home folder
        } else {
            return Usage(ctx, "unknown option \"" + a + "\"");
        }
    }
    if (i >= argc) {
        PrintHelp();
        return EXIT_USAGE;
    }
    // --home applies only before the subcommand; its arguments are not looked at.
    ctx.home = TrovUtil::ResolveHomeFolder(i, argv);
    TrovUtil::SetHomeFolder(ctx.home);
    TrovUtil::Logger::logLev = -1;  // the client keeps no log file
    // This PC's addresses from its settings: commands to other members come from this PC's
    // address, and "local" is its loopback server.
    const std::string ini = ctx.home + "/Misc.ini";
    TrovCore::SetCommandSourceAddress(
        TrovUtil::CIniFile::GetProfileString("MISC", "LOCAL_IP", "", ini, 260));
    TrovCore::SetLoopbackServerAddress(
        TrovUtil::CIniFile::GetProfileString("MISC", TrovApp::kKeyLoopbackServerIp, "", ini, 260));
    std::string error;
    if (!TrovUtil::CTextCatalogue::Instance().LoadDefault(&error))
        fprintf(stderr, "quillora-cli: %s (messages show their numbers)\n", error.c_str());
    ctx.progress = !ctx.json && !noProgress && isatty(STDERR_FILENO);

    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const std::string name = argv[i];
    std::vector<std::string> args(argv + i + 1, argv + argc);
    for (const Subcommand& s : AllSubcommands()) {
        if (name == s.name) {
            const int rc = s.run(ctx, args);
            return g_interrupted && rc != EXIT_OK ? EXIT_INTERRUPTED : rc;
        }
    }
    return Usage(ctx, "unknown subcommand \"" + name + "\"");
}
