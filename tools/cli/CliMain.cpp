// quillora-cli: the command-line client of the peer protocol and of the device's HTTP
// interface. Global options may stand before or after the subcommand ("--" ends the
// options); see --help and docs/headless.md.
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

// Builds the subcommand table once, on the first call, and hands out the same vector each time, so
// a pointer from FindSubcommand stays valid until the program ends. Each entry holds the name, the
// function that runs it, the usage text, a one-line help and optional details. PrintHelp lists the
// entries in the table's order.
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
        {"cp", CmdCp, "[-r] [--overwrite|--keep-both|--skip] [--continue] SOURCE... TARGET",
         "copy files and folders between any two members, this PC included",
         "SOURCE and TARGET are MEMBER:PATH (MEMBER an IPv4 address, or \"local\" for this PC's\n"
         "shared drive), a plain path of this PC, or \"-\" for standard input or output. A\n"
         "TARGET folder takes the sources into it; otherwise (one source) TARGET is the new\n"
         "name. Files move in 4 MiB blocks, ten at a time. Files this PC receives get the\n"
         "user's umask and keep the source's modification time. Each file is written under a\n"
         "hidden part name and gets its name when complete: a failed, interrupted or killed\n"
         "copy leaves no partial file under a final name.\n"
         "  -r, -R, --recursive   copy folders with their contents (merged into existing ones)\n"
         "  --overwrite, -f       replace existing target files\n"
         "  --keep-both           keep existing files; the copy gets a free \"NAME (n)\" name\n"
         "  --skip, -n            keep existing files; do not copy over them\n"         "  --continue            a file of several blocks whose interrupted copy left its part\n"
         "                        file goes on from the blocks there (same source size and\n"
         "                        modification time; else it starts over)\n"
         "Without one of these, an existing target is asked about on a terminal; otherwise it\n"
         "is kept and the exit code is 5.\n"},
        {"mv", CmdMv, "[--overwrite|--keep-both|--skip] SOURCE... TARGET",
         "move (or rename) files and folders between any two members",
         "As cp, for folders too; a source is deleted once all of it has arrived, a source\n"
         "folder once it is empty (what was skipped stays). One item to a new name in its own\n"
         "folder is a rename.\n"},
        {"send", CmdSend, "[--keep-both|--skip] MEMBER[,MEMBER...] FILE...",
         "deliver local files to the receive folders of members, with a chat notice each",
         "One copy job per member, side by side; a member that received something gets the\n"
         "notice \"... sent you data\". Existing files are never replaced.\n"},
        {"mkdir", CmdMkdir, "MEMBER PATH", "create a folder", ""},
        {"rm", CmdRm, "[-r] MEMBER PATH...", "delete files, and folders with -r",
         "Without -r a folder is deleted only when it is empty.\n"
         "  -r, -R, --recursive   delete folders with their contents (the delete job)\n"},
        {"ln", CmdLn, "MEMBER TARGET LINK [--unique|--replace]", "create a shortcut",
         "Without a flag an existing LINK is an error (exit code 5).\n"
         "  --unique    when LINK exists, use \"LINK (2)\", \"LINK (3)\", ... and print the name "
         "made\n"
         "  --replace   replace an existing LINK\n"},
        {"search", CmdSearch, "MEMBER FOLDER QUERY", "find names below a folder",
         "QUERY: words, \"phrases\", AND, OR, NOT; FOLDER \"\" is the whole shared drive.\n"},
        {"chat", CmdChat, "MEMBER[,MEMBER...] TEXT", "send a chat message",
         "The message is kept in this home's history when every member accepted it.\n"},
        {"chat-history", CmdChatHistory, "[DAY] [--member ID]",
         "a day's chat messages of this PC (default: today)",
         "DAY is YYYY-MM-DD (local). One line per message: time, sender, receivers, text;\n"
         "with --json the times are ISO 8601 with this PC's UTC offset.\n"
         "  --member ID   only the messages from or to the member with that id\n"},
        {"box", CmdBox,
         "list | create NAME [--open] | rename OLD NEW | open NAME... | close NAME... | "
         "order NAME... | delete NAME",
         "this PC's boxes: list (open or closed), create, rename, open, close, order, delete",
         "The boxes of the shared drive of this home's PC. When its member runs, it carries the\n"
         "change out itself (so other members see it at once: a box closed now is out of\n"
         "reach for their next command); otherwise the client does, holding the home folder\n"
         "meanwhile. Names may hold spaces; quote them.\n"
         "  list                 the boxes in display order, each open or closed\n"
         "  create NAME [--open] a new box (closed unless --open)\n"
         "  rename OLD NEW       rename a box and its folder\n"
         "  open|close NAME...   open or close boxes to the other members\n"
         "  order NAME...        these boxes first, in this order; the others follow\n"
         "  delete NAME          delete a box with its folder and everything in it\n"},
        {"members", CmdMembers, "[--wait] | add|remove ADDRESS",
         "who answers member discovery: address, state, id and name",
         "One pass of member discovery as this PC's member runs it: the candidates from the\n"
         "device, or in the fixed set-up from Member.xml in the home folder and the members\n"
         "announced on the local network (DNS-SD, unless DNSSD=0 in Misc.ini), all asked at\n"
         "once. Each member is listed as it answers (with --json one object per line); then, in\n"
         "the fixed set-up, the candidates that did not answer (\"no answer\"). --timeout limits\n"
         "each member's query, connecting and answering together, so the pass ends soon after it.\n"
         "  --wait           list everything once the pass has ended, in the member list's order\n"
         "                   (with --json one object {\"ok\":true,\"members\":[...]})\n"
         "  add ADDRESS      add a member's IPv4 address to Member.xml (the fixed set-up)\n"
         "  remove ADDRESS   take it out again; the member running on this home looks\n"
         "                   for members again at once\n"},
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

// The general usage text. Run also uses it as ctx.usage until a known subcommand replaces it, so
// errors found while parsing the command line show this text.
const char* const kGlobalUsage =
    "usage: quillora-cli [--json] [--home DIR] [--port N] [--timeout MS] [--no-progress]\n"
    "                    SUBCOMMAND ARGS...\n"
    "       quillora-cli SUBCOMMAND --help | help [SUBCOMMAND] | --help | --version\n";

// Prints the general usage, the global options, two lines for each subcommand and the exit codes,
// all on stdout.
void PrintHelp() {
    printf("%s\n", kGlobalUsage);
    printf(
        "Global options (before or after the subcommand; also as --opt=value; \"--\" ends\n"
        "the options, so that an argument may start with \"-\"):\n"
        "  --json          one JSON object per result on stdout\n"
        "  --home DIR      the home folder whose PC the client speaks as (else $QUILLORA_HOME,\n"
        "                  else ${XDG_DATA_HOME:-$HOME/.local/share}/quillora)\n"
        "  --port N        the members' peer port (default 10101)\n"
        "  --timeout MS    connect limit of each command; for members the whole limit of each\n"
        "                  member's query (default 10000)\n"
        "  --no-progress   no progress bar on stderr\n\n"
        "MEMBER is a member's IPv4 address, or \"local\" for this PC's own member.\n"
        "PATH is relative to the member's shared drive (\"\\\" or \"/\" between names).\n\n"
        "Subcommands (\"quillora-cli SUBCOMMAND --help\" for each):\n");
    // "%-12s" pads the name to 12 columns, and the second line pads an empty string the same way,
    // so the help starts under the usage. For "cp" that gives "  cp           [-r] ..." and then
    // the help indented three spaces further.
    for (const Subcommand& s : AllSubcommands())
        printf("  %-12s %s\n  %-12s   %s\n", s.name, s.usage, "", s.help);
    printf(
        "\nexit codes: 0 ok, 1 usage, 2 not reachable, 3 not found, 4 access denied, 5 exists,\n"
        "            6 folder not empty, 7 in use, 8 no space, 9 other failure,\n"
        "            130 SIGINT, 143 SIGTERM\n");
}

// Adds a period after the one-line help. Details are printed only when they are not empty: every
// details field in the table is a string, "" when there is nothing more to say, because the code
// reads its first character.
void PrintSubcommandHelp(const Subcommand& s) {
    printf("usage: quillora-cli [GLOBAL OPTIONS] %s %s\n\n%s.\n", s.name, s.usage, s.help);
    if (s.details[0] != 0)
        printf("\n%s", s.details);
    printf("\nGlobal options and exit codes: quillora-cli --help\n");
}

// Exact, case-sensitive linear search over the table. It returns null for an unknown name, and
// "help" is not in the table.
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

// Accepts only a whole decimal number from 1 to 0xFFFFFFFF. Text with trailing characters fails:
// "10k" stops at 'k'. Empty text fails, and so does "0". So "--port 0" and "--timeout 0" are usage
// errors.
bool ParseNumber(const char* text, uint32_t& out) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (end == text || *end != 0 || v == 0 || v > 0xFFFFFFFFul)
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// The global options, wherever they stand (before or after the subcommand, "--opt value"
// or "--opt=value"), until "--". The subcommand is the first other argument; everything
// else goes to it in order, with "--" kept as the end-of-options mark for its helpers.
struct CommandLine {
    bool help = false, version = false, noProgress = false;
    // Kept apart from home so that Run passes --home on to the home-folder rule only when the user
    // gave it.
    bool homeGiven = false;
    std::string home;
    std::string name;  // the subcommand
    // The subcommand's arguments in the order given, including its own flags and, after "--", the
    // kEndOfOptions mark.
    std::vector<std::string> args;
};

// 0 when parsed, else the exit code of the usage error already reported.
int ParseCommandLine(CliContext& ctx, int argc, char** argv, CommandLine& out) {
    // Once "--" has been seen, every later argument is taken literally, even one that looks like a
    // global option.
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The first literal argument after "--" becomes the subcommand when none is known yet, and
        // the mark goes in front of its arguments. "quillora-cli rm -- -r" gives name "rm" and
        // args [mark, "-r"], so rm's helpers treat "-r" as a path.
        if (optionsEnded) {
            if (out.name.empty()) {
                out.name = a;
                out.args.push_back(kEndOfOptions);
            } else {
                out.args.push_back(a);
            }
            continue;
        }
        // "--" itself never reaches args as text. It becomes the mark here when the subcommand is
        // already known, or at the line that names the subcommand otherwise, so the mark always
        // comes first among the arguments after it.
        if (a == "--") {
            optionsEnded = true;
            if (!out.name.empty())
                out.args.push_back(kEndOfOptions);
            continue;
        }
        std::string key = a, value;
        bool hasValue = false;
        // Only arguments that start with "--" are split, at the first '='. "--port=8080" gives key
        // "--port" and value "8080". An unknown "--x=y" keeps its full text in a and goes to the
        // subcommand unchanged.
        if (a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
            key = a.substr(0, a.find('='));
            value = a.substr(a.find('=') + 1);
            hasValue = true;
        }
        const bool takesValue = key == "--home" || key == "--port" || key == "--timeout";
        const bool isFlag =
            key == "--json" || key == "--no-progress" || key == "--version" || IsHelpFlag(key);
        if (takesValue) {
            if (!hasValue) {
                // With no "=value", the next argument is the value whatever it looks like: "--home
                // --json" sets the home folder to "--json".
                if (i + 1 >= argc)
                    return Usage(ctx, key + " needs a value");
                value = argv[++i];
            }
            if (key == "--home") {
                // Only "--home=" or an empty next argument gets here.
                if (value.empty())
                    return Usage(ctx, "--home needs a folder");
                out.home = value;
                out.homeGiven = true;
                continue;
            }
            uint32_t number = 0;
            if (!ParseNumber(value.c_str(), number))
                return Usage(ctx, key + " needs a positive number");
            if (key == "--port") {
                // ParseNumber allows values up to 2^32-1, so the port's upper bound needs this
                // separate check.
                if (number > 65535)
                    return Usage(ctx, "--port needs a number from 1 to 65535");
                // Written straight into the context while parsing, so a later "--port" or
                // "--timeout" overrides an earlier one.
                ctx.port = number;
            } else {
                ctx.timeoutMs = number;
            }
            continue;
        }
        if (isFlag) {
            // "--json=1" and similar flag forms are usage errors rather than being ignored.
            if (hasValue)
                return Usage(ctx, key + " takes no value");
            if (IsHelpFlag(key))
                out.help = true;
            else if (key == "--version")
                out.version = true;
            else if (key == "--json")
                ctx.json = true;
            else
                out.noProgress = true;
            continue;
        }
        // Before the subcommand, any unknown argument that starts with "-" is an error; a lone "-"
        // passes and then fails as an unknown subcommand. After the subcommand, such arguments go
        // to it ("cp -r ..."), while global options are still taken out wherever they stand.
        if (out.name.empty()) {
            if (a.size() > 1 && a[0] == '-')
                return Usage(ctx, "unknown option \"" + a + "\"");
            out.name = a;
        } else {
            out.args.push_back(a);  // the subcommand's own argument or flag
        }
    }
    return 0;
}

int Run(int argc, char** argv) {
    CliContext ctx;
    // Lets ctx.Interrupted() see the flag that the stop-signal handler sets.
    ctx.interrupted = &CInterrupt::Flag();
    ctx.usage = kGlobalUsage;
    CommandLine line;
    // A parse error has already been reported; its exit code is returned as it is.
    if (const int rc = ParseCommandLine(ctx, argc, argv, line))
        return rc;
    const Subcommand* sub = nullptr;
    // "help" is a pseudo-subcommand that the table does not contain. From here on, usage errors
    // show the named subcommand's own usage line.
    if (!line.name.empty() && line.name != "help") {
        sub = FindSubcommand(line.name);
        if (sub == nullptr)
            return Usage(ctx, "unknown subcommand \"" + line.name + "\"");
        ctx.usage = std::string("usage: quillora-cli [GLOBAL OPTIONS] ") + sub->name + " " +
                    sub->usage + "\n";
    }
    // --help comes before every other check, so "cp --help" prints cp's help even when cp's other
    // arguments are wrong. Without a subcommand it prints the general help.
    if (line.help) {
        if (sub != nullptr)
            PrintSubcommandHelp(*sub);
        else
            PrintHelp();
        return EXIT_OK;
    }
    // Checked after help, so "--help --version" prints only the help.
    if (line.version) {
        printf("quillora-cli %s\n", QUILLORA_VERSION);
        return EXIT_OK;
    }
    if (line.name.empty())
        return Usage(ctx, "no subcommand given");
    // "help" takes at most one name. The end-of-options marks are dropped, so "help -- cp" works
    // the same as "help cp". Two names, or an unknown one, give a usage error.
    if (line.name == "help") {
        std::vector<std::string> names;
        for (const std::string& a : line.args) {
            if (a != kEndOfOptions)
                names.push_back(a);
        }
        if (names.empty()) {
            PrintHelp();
            return EXIT_OK;
        }
        const Subcommand* s = names.size() == 1 ? FindSubcommand(names[0]) : nullptr;
        if (s == nullptr)
            return Usage(ctx, "help takes one subcommand name");
        PrintSubcommandHelp(*s);
        return EXIT_OK;
    }
    std::vector<std::string>& args = line.args;

    // The home folder: --home, else $QUILLORA_HOME, else the default (one rule for the
    // program and the client).
    std::vector<const char*> homeArgv = {argv[0]};
    // Builds a minimal argv for ResolveHomeFolder, so the client and the program follow one rule:
    // --home, then the environment, then the default. Only --home is passed on. line outlives this
    // call, so the c_str pointer stays valid.
    if (line.homeGiven) {
        homeArgv.push_back("--home");
        homeArgv.push_back(line.home.c_str());
    }
    ctx.home = TrovUtil::ResolveHomeFolder(static_cast<int>(homeArgv.size()), homeArgv.data());
    TrovUtil::SetHomeFolder(ctx.home);
    TrovUtil::Logger::logLev = -1;  // the client keeps no log file
    std::string error;
    // A catalogue that fails to load is not fatal. The warning goes to stderr and the commands
    // still run.
    if (!TrovUtil::CTextCatalogue::Instance().LoadDefault(&error))
        fprintf(stderr, "quillora-cli: %s (messages show their numbers)\n", error.c_str());
    // The progress bar is drawn only on a terminal's stderr, without --json and without
    // --no-progress. Redirecting stderr turns it off.
    ctx.progress = !ctx.json && !line.noProgress && isatty(STDERR_FILENO);

    // With SIGPIPE ignored, writing to a closed pipe or socket fails with an error instead of
    // ending the process, for example when the output goes into "| head".
    signal(SIGPIPE, SIG_IGN);
    // Installed before the session starts, so a stop signal during any command sets the interrupt
    // flag.
    CInterrupt::Install();
    // The client runs as a client session of this PC's member: its settings give the
    // addresses commands use (they come from this PC's member address, and "local" is its
    // loopback server), and the stores it reads are the member's.
    TrovApp::SessionOptions options;
    options.home = ctx.home;
    options.timing = TrovUtil::Timings();
    // Member discovery ("members") asks every member with the client's connect limit.
    options.timing.memberRequestLimitMs = ctx.timeoutMs;
    TrovApp::CSession session(options);
    session.OpenAsClient();
    ctx.session = &session;
    // sub cannot be null here: an empty name and "help" have both returned above, and an unknown
    // name returned at the lookup. args is captured by reference, so the subcommand may consume or
    // reorder it.
    const int rc = session.Run([&] { return sub->run(ctx, args); });
    // A stop signal replaces the exit code only when the command did not succeed: it then becomes
    // 130 for SIGINT or 143 for SIGTERM, as the help lists. A command that still finished with
    // EXIT_OK keeps 0.
    return CInterrupt::Requested() && rc != EXIT_OK ? CInterrupt::ExitCode() : rc;
}

}  // namespace

}  // namespace TrovCli

int main(int argc, char** argv) {
    const int rc = TrovCli::Run(argc, argv);
    // Runs after every return path of Run, usage errors included, so the interrupt handling is
    // shut down once before the process exits.
    TrovCli::CInterrupt::Shutdown();
    return rc;
}
