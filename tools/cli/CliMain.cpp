// quillora-cli: the command-line client of the peer protocol and of the device's HTTP
// interface. Global options come before the subcommand; see --help and docs/headless.md.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/session/Session.h"
#include "tools/cli/Interrupt.h"
#include "tools/cli/Subcommands.h"
#include "util/config/BuildInfo.h"
#include "util/config/HomeFolder.h"
#include "util/log/Logger.h"
#include "util/text/TextCatalogue.h"

namespace TrovCli {

const std::vector<Subcommand>& AllSubcommands() {
    static const std::vector<Subcommand> table = {
        {"list", CmdList, "MEMBER [PATH] [--nested]", "list a folder (default: the shared drive)",
         "  --nested   also the entries one level below each folder\n"},
        {"boxes", CmdBoxes, "MEMBER [--open|--closed] [--nested]", "list the member's boxes",
         "  --open, --closed   only the open / the closed boxes\n"
         "  --nested           also the entries of each box\n"},
        {"stat", CmdStat, "MEMBER PATH", "size, times and contents of a file or folder", ""},
        {"type", CmdType, "MEMBER PATH", "file or folder", ""},
        {"exists", CmdExists, "MEMBER PATH", "exit code 0 when it exists, 3 when not", ""},
        {"fs", CmdFs, "MEMBER [PATH]", "file system behind a path", ""},
        {"df", CmdDf, "MEMBER [PATH]", "total and free space behind a path", ""},
        {"link-info", CmdLinkInfo, "MEMBER PATH", "where a shortcut points", ""},
        {"member-info", CmdMemberInfo, "MEMBER", "the member's description", ""},
        {"mode-time", CmdModeTime, "MEMBER", "ask the member for a mode-change slot", ""},
        {"get", CmdGet, "MEMBER REMOTE LOCAL [--force]", "copy a file from a member",
         "LOCAL may be a folder (the file keeps its name). The blocks go into a temporary\n"
         "file \".NAME.quillora-part-XXXXXX\" beside LOCAL, renamed when the copy is whole and\n"
         "the source kept its size and write time; otherwise nothing is kept (exit code 11\n"
         "when the source changed).\n"
         "  --force   replace an existing LOCAL\n"},
        {"put", CmdPut, "LOCAL MEMBER REMOTE [--force]", "copy a file to a member",
         "The member creates a temporary file \".NAME.quillora-part-XXXXXX\" beside REMOTE\n"
         "(checking its free space), which is renamed to REMOTE when the copy is whole and\n"
         "LOCAL kept its size and write time, and deleted when the copy fails.\n"
         "  --force   replace an existing REMOTE\n"},
        {"mkdir", CmdMkdir, "MEMBER PATH", "create a folder", ""},
        {"rm", CmdRm, "MEMBER PATH", "delete a file or an empty folder", ""},
        {"mv", CmdMv, "MEMBER PATH NEW-NAME", "rename in place", ""},
        {"ln", CmdLn, "MEMBER TARGET LINK [--unique|--replace]", "create a shortcut",
         "Without a flag an existing LINK is an error (exit code 5).\n"
         "  --unique    when LINK exists, use \"LINK (2)\", \"LINK (3)\", ... and print the name made\n"
         "  --replace   replace an existing LINK\n"},
        {"search", CmdSearch, "MEMBER FOLDER QUERY", "find names below a folder",
         "QUERY: words, \"phrases\", AND, OR, NOT; FOLDER \"\" is the whole shared drive.\n"},
        {"chat", CmdChat, "MEMBER[,MEMBER...] TEXT", "send a chat message",
         "The message is kept in this home's history when every member accepted it.\n"},
        {"device", CmdDevice,
         "mode|ssids|radio|signal|survey|name|members HOST [VALUE] | gateway | version "
         "[--device] [--host H]",
         "the device's HTTP interface and the version check",
         "  mode HOST [0|1]        read or set the operating mode\n"
         "  radio HOST [on|off]    read or switch the radio\n"
         "  ssids|signal|survey|name HOST\n"
         "                         the SSIDs (without pass phrases), the upstream signal,\n"
         "                         the site survey, the product name and version\n"
         "  members GATEWAY [--skip-mode]\n"
         "                         the member addresses the device knows\n"
         "  gateway                the device's address as discovery finds it\n"
         "  version [--device] [--host H]\n"
         "                         the version check against UPDATE_SERVER_HOST (or H)\n"
         "HOST is \"a.b.c.d\" or \"a.b.c.d:port\".\n"},
    };
    return table;
}

namespace {

const char* const kGlobalUsage =
    "usage: quillora-cli [--json] [--home DIR] [--port N] [--timeout MS] [--no-progress]\n"
    "                    SUBCOMMAND ARGS...\n"
    "       quillora-cli SUBCOMMAND --help | help [SUBCOMMAND] | --help | --version\n";

void PrintHelp() {
    printf("%s\n", kGlobalUsage);
    printf(
        "Global options (before the subcommand):\n"
        "  --json          one JSON object per result on stdout\n"
        "  --home DIR      the home folder whose PC the client speaks as (else $QUILLORA_HOME,\n"
        "                  else ${XDG_DATA_HOME:-$HOME/.local/share}/quillora)\n"
        "  --port N        the members' peer port (default 10101)\n"
        "  --timeout MS    connect limit of each command (default 10000)\n"
        "  --no-progress   no progress bar on stderr\n\n"
        "MEMBER is a member's IPv4 address, or \"local\" for this PC's own member.\n"
        "PATH is relative to the member's shared drive (\"\\\" or \"/\" between names).\n\n"
        "Subcommands (\"quillora-cli SUBCOMMAND --help\" for each):\n");
    for (const Subcommand& s : AllSubcommands())
        printf("  %-12s %s\n  %-12s   %s\n", s.name, s.usage, "", s.help);
    printf(
        "\nexit codes: 0 ok, 1 usage, 2 not reachable, 3 not found, 4 access denied, 5 exists,\n"
        "            6 folder not empty, 7 in use, 8 no space, 9 other failure,\n"
        "            11 source changed during a copy, 130 SIGINT, 143 SIGTERM\n");
}

void PrintSubcommandHelp(const Subcommand& s) {
    printf("usage: quillora-cli [GLOBAL OPTIONS] %s %s\n\n%s.\n", s.name, s.usage, s.help);
    if (s.details[0] != 0)
        printf("\n%s", s.details);
    printf("\nGlobal options and exit codes: quillora-cli --help\n");
}

const Subcommand* FindSubcommand(const std::string& name) {
    for (const Subcommand& s : AllSubcommands()) {
        if (name == s.name)
            return &s;
    }
    return nullptr;
}

bool IsHelpFlag(const std::string& a) {
    return a == "--help" || a == "-h";
}

bool ParseNumber(const char* text, uint32_t& out) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (end == text || *end != 0 || v == 0 || v > 0xFFFFFFFFul)
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

int Run(int argc, char** argv) {
    CliContext ctx;
    ctx.interrupted = &CInterrupt::Flag();
    ctx.usage = kGlobalUsage;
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
        if (IsHelpFlag(a)) {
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
            if (!value(ctx.port))
                return EXIT_USAGE;
            if (ctx.port > 65535)
                return Usage(ctx, "--port needs a number from 1 to 65535");
        } else if (a == "--timeout") {
            if (!value(ctx.timeoutMs))
                return EXIT_USAGE;
        } else if (a == "--home") {
            if (i + 1 >= argc)
                return Usage(ctx, "--home needs a folder");
            ++i;  // resolved below with the other sources of the home folder
        } else if (a.rfind("--home=", 0) == 0) {
            // resolved below
        } else {
            return Usage(ctx, "unknown option \"" + a + "\"");
        }
    }
    if (i >= argc)
        return Usage(ctx, "no subcommand given");
    const std::string name = argv[i];
    std::vector<std::string> args(argv + i + 1, argv + argc);
    if (name == "help") {
        if (args.empty()) {
            PrintHelp();
            return EXIT_OK;
        }
        const Subcommand* s = args.size() == 1 ? FindSubcommand(args[0]) : nullptr;
        if (s == nullptr)
            return Usage(ctx, "help takes one subcommand name");
        PrintSubcommandHelp(*s);
        return EXIT_OK;
    }
    const Subcommand* sub = FindSubcommand(name);
    if (sub == nullptr)
        return Usage(ctx, "unknown subcommand \"" + name + "\"");
    ctx.usage = std::string("usage: quillora-cli [GLOBAL OPTIONS] ") + sub->name + " " +
                sub->usage + "\n";
    for (const std::string& a : args) {
        if (IsHelpFlag(a)) {
            PrintSubcommandHelp(*sub);
            return EXIT_OK;
        }
    }

    // --home applies only before the subcommand; its arguments are not looked at.
    ctx.home = TrovUtil::ResolveHomeFolder(i, argv);
    TrovUtil::SetHomeFolder(ctx.home);
    TrovUtil::Logger::logLev = -1;  // the client keeps no log file
    std::string error;
    if (!TrovUtil::CTextCatalogue::Instance().LoadDefault(&error))
        fprintf(stderr, "quillora-cli: %s (messages show their numbers)\n", error.c_str());
    ctx.progress = !ctx.json && !noProgress && isatty(STDERR_FILENO);

    signal(SIGPIPE, SIG_IGN);
    CInterrupt::Install();
    // The client runs as a client session of this PC's member: its settings give the
    // addresses commands use (they come from this PC's member address, and "local" is its
    // loopback server), and the stores it reads are the member's.
    TrovApp::SessionOptions options;
    options.home = ctx.home;
    options.timing = TrovUtil::Timings();
    TrovApp::CSession session(options);
    session.OpenAsClient();
    const int rc = session.Run([&] { return sub->run(ctx, args); });
    return CInterrupt::Requested() && rc != EXIT_OK ? CInterrupt::ExitCode() : rc;
}

}  // namespace

}  // namespace TrovCli

int main(int argc, char** argv) {
    const int rc = TrovCli::Run(argc, argv);
    TrovCli::CInterrupt::Shutdown();
    return rc;
}
