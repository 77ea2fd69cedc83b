// Shared parts of the client's subcommands.
#include "tools/cli/CliContext.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "app/commands/CommandErrorText.h"
#include "app/commands/CommandWait.h"
#include "app/member/MemberSettings.h"
#include "core/command/Command.h"
#include "core/protocol/Codes.h"
#include "core/store/UserManager.h"
#include "tools/cli/Interrupt.h"
#include "tools/cli/Progress.h"
#include "util/config/IniFile.h"
#include "util/misc/Misc.h"

namespace TrovCli {

// Each listed protocol code gets its own exit class, and every other code falls to EXIT_FAILED,
// including TrovCore::CANCELLED, which is why FailCode handles CANCELLED before calling this.
int ExitCodeForCode(uint32_t code) {
    switch (code) {
        case TrovCore::SUCCESS:
            return EXIT_OK;
        case TrovCore::COMMUNICATION_ERROR:
            return EXIT_COMM;
        case TrovCore::NOT_FOUND:
            return EXIT_NOT_FOUND;
        case TrovCore::ACCESS_DENIED:
            return EXIT_DENIED;
        case TrovCore::ALREADY_EXISTS:
            return EXIT_EXISTS;
        case TrovCore::FOLDER_NOT_EMPTY:
            return EXIT_NOT_EMPTY;
        case TrovCore::SHARING_VIOLATION:
            return EXIT_IN_USE;
        case TrovCore::DISK_FULL:
            return EXIT_NO_SPACE;
        case TrovApp::kResultSourceChanged:
            return EXIT_SOURCE_CHANGED;
        default:
            return EXIT_FAILED;
    }
}

// This is the reverse mapping, used for failures the client found itself. Exit codes without a
// case of their own land in default: for example EXIT_USAGE (1), EXIT_FAILED (9) and
// EXIT_SOURCE_CHANGED (11) all give GENERAL_ERROR. A signal exit such as 130 is above 128 and
// gives CANCELLED.
int CodeForExitCode(int exitCode) {
    switch (exitCode) {
        case EXIT_OK:
            return TrovCore::SUCCESS;
        case EXIT_COMM:
            return TrovCore::COMMUNICATION_ERROR;
        case EXIT_NOT_FOUND:
            return TrovCore::NOT_FOUND;
        case EXIT_DENIED:
            return TrovCore::ACCESS_DENIED;
        case EXIT_EXISTS:
            return TrovCore::ALREADY_EXISTS;
        case EXIT_NOT_EMPTY:
            return TrovCore::FOLDER_NOT_EMPTY;
        case EXIT_IN_USE:
            return TrovCore::SHARING_VIOLATION;
        case EXIT_NO_SPACE:
            return TrovCore::DISK_FULL;
        default:
            return exitCode > 128 ? TrovCore::CANCELLED : TrovCore::GENERAL_ERROR;
    }
}

namespace {
void EmitError(const CliContext& ctx, const std::string& message, int exitCode, uint32_t code) {
    // The progress bar's line is cleared first so the message starts on a line of its own. The
    // message always goes to stderr; the JSON object goes to stdout as well, and is flushed so it
    // is out before the caller returns the exit code.
    CProgressBar::ClearAnyLine();
    fprintf(stderr, "quillora-cli: %s\n", message.c_str());
    if (ctx.json) {
        CJson j;
        j.BeginObject()
            .Field("ok", false)
            .Field("exit_code", exitCode)
            .Field("code", static_cast<uint64_t>(code))
            .Field("message", message)
            .EndObject();
        printf("%s\n", j.Text().c_str());
        fflush(stdout);
    }
}
}  // namespace

int FailCode(const CliContext& ctx, const std::string& what, uint32_t code) {
    // A cancelled command must exit with the signal's code (128 + signal), not the EXIT_FAILED
    // that ExitCodeForCode would give it.
    if (code == TrovCore::CANCELLED)
        return Fail(ctx, what + ": interrupted", CInterrupt::ExitCode());
    const int exitCode = ExitCodeForCode(code);
    EmitError(
        ctx, what + ": " + TrovApp::CommandErrorText(code) + " (code " + std::to_string(code) + ")",
        exitCode, code);
    return exitCode;
}

int FailWithCode(const CliContext& ctx, const std::string& message, uint32_t code) {
    const int exitCode = ExitCodeForCode(code);
    EmitError(ctx, message, exitCode, code);
    return exitCode;
}

int Fail(const CliContext& ctx, const std::string& message, int exitCode) {
    // The reported protocol code is derived from the exit code. For example, Fail(ctx, msg,
    // EXIT_FAILED) reports code GENERAL_ERROR.
    EmitError(ctx, message, exitCode, static_cast<uint32_t>(CodeForExitCode(exitCode)));
    return exitCode;
}

int Usage(const CliContext& ctx, const std::string& message) {
    // Fail has already printed the message (and the JSON object). The usage text is added to
    // stderr only, after the message.
    const int rc = Fail(ctx, message + " (see quillora-cli --help)", EXIT_USAGE);
    if (!ctx.usage.empty())
        fputs(ctx.usage.c_str(), stderr);
    return rc;
}

void Emit(const CliContext& ctx, const CJson& json, const std::string& human) {
    // Only one form is printed. The human text gets no newline added, so every caller ends it with
    // its own "\n".
    if (ctx.json)
        printf("%s\n", json.Text().c_str());
    else
        fputs(human.c_str(), stdout);
}

bool ResolveMember(const CliContext& ctx, const std::string& text, std::string& ip,
                   std::string& error) {
    // When Misc.ini has no loopback-server address, or an empty one, the member is reached at
    // 127.0.0.1.
    if (text == "local" || text == "this") {
        ip = TrovUtil::CIniFile::GetProfileString(
            TrovApp::kMiscSection, TrovApp::kKeyLoopbackServerIp, "", ctx.home + "/Misc.ini", 260);
        if (ip.empty())
            ip = "127.0.0.1";
        return true;
    }
    if (!TrovApp::IsIPv4Text(text)) {
        error = "\"" + text + "\" is not a member address (IPv4 text or \"local\")";
        return false;
    }
    ip = text;
    return true;
}

uint32_t RunBlocking(const CliContext& ctx, TrovCore::CCommand& cmd,
                     const std::function<void()>& begin) {
    // A signal that came before the start returns CANCELLED without beginning the command at all.
    if (ctx.Interrupted())
        return TrovCore::CANCELLED;
    cmd.SetConnTimeout(ctx.timeoutMs);
    // The signal sets a flag of this run, which the command's Begin cannot clear; the wait
    // watches it and ends the command.
    Socket::CancelFlag stop;
    uint32_t code = 0;
    {
        // The scope's callback only sets stop, and RunCommand's wait watches it. Reading
        // ctx.Interrupted afterwards decides the result, because a cancelled command reports 0.
        CInterrupt::CCancelScope scope([&stop] { stop = 1; });
        code = TrovApp::RunCommand(cmd, begin, &stop);
    }
    // A cancelled command ends with 0; the signal decides.
    return ctx.Interrupted() ? static_cast<uint32_t>(TrovCore::CANCELLED) : code;
}

uint32_t RunCleanup(const CliContext& ctx, TrovCore::CCommand& cmd,
                    const std::function<void()>& begin) {
    // No stop flag reaches this command, and begin runs it in blocking form. The result is
    // therefore final when begin returns and can be read straight from GetLastError.
    CInterrupt::CCleanupScope scope;
    cmd.SetConnTimeout(ctx.timeoutMs);
    begin();
    return cmd.GetLastError();
}

namespace {
// Where the options end: the end-of-options mark, else the end.
size_t OptionsEnd(const std::vector<std::string>& args) {
    // Only the first "--" counts as the mark; any later "--" is an ordinary positional argument.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == kEndOfOptions)
            return i;
    }
    return args.size();
}
}  // namespace

bool TakeFlag(std::vector<std::string>& args, const std::string& flag) {
    // Only the first match before the mark is removed. For example, {"--force","--","--force"}
    // loses only its first "--force".
    const size_t end = OptionsEnd(args);
    for (size_t i = 0; i < end; ++i) {
        if (args[i] == flag) {
            args.erase(args.begin() + static_cast<long>(i));
            return true;
        }
    }
    return false;
}

bool TakeOption(std::vector<std::string>& args, const std::string& option, std::string& value) {
    const size_t end = OptionsEnd(args);
    for (size_t i = 0; i < end; ++i) {
        // The "--opt value" form needs its value before the mark. With {"--member","--"} nothing
        // is taken, and NoUnknownOptions then reports "--member" as an unknown option. The value
        // itself may start with "--".
        if (args[i] == option && i + 1 < end) {
            value = args[i + 1];
            args.erase(args.begin() + static_cast<long>(i),
                       args.begin() + static_cast<long>(i) + 2);
            return true;
        }
        // rfind(..., 0) == 0 is a prefix test. "--member=" yields an empty value, which callers
        // must reject themselves, as chat-history does.
        if (args[i].rfind(option + "=", 0) == 0) {
            value = args[i].substr(option.size() + 1);
            args.erase(args.begin() + static_cast<long>(i));
            return true;
        }
    }
    return false;
}

bool NoUnknownOptions(const CliContext& ctx, std::vector<std::string>& args, int& exitCode) {
    const size_t end = OptionsEnd(args);
    for (size_t i = 0; i < end; ++i) {
        const std::string& a = args[i];
        // Single-dash words such as "-x" are not treated as options here and stay as positional
        // arguments.
        if (a.size() > 2 && a.rfind("--", 0) == 0) {
            exitCode = Usage(ctx, "unknown option \"" + a + "\"");
            return false;
        }
    }
    // Only the mark itself is erased, so anything after it, even another "--", stays positional.
    if (end < args.size())
        args.erase(args.begin() + static_cast<long>(end));
    return true;
}

std::string HumanSize(uint64_t bytes) {
    return TrovUtil::CMisc::StrFormatByteSizeW(static_cast<int64_t>(bytes));
}

std::string HumanTime(uint64_t fileTime) {
    return TrovUtil::CMisc::FileTimeToString(fileTime);
}

}  // namespace TrovCli

namespace TrovCli {
std::string WirePathArg(const std::string& arg) {
    // A leading "/" keeps the path unchanged, slashes and all. Otherwise every "/" becomes "\":
    // "docs/a.txt" becomes "docs\a.txt".
    if (!arg.empty() && arg[0] == '/')
        return arg;
    std::string out = arg;
    for (char& c : out) {
        if (c == '/')
            c = '\\';
    }
    return out;
}
std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> out;
    // Trace for "a,b": cut=1 pushes "a", then start=2 and cut=npos pushes substr(2, npos-2), which
    // is "b". Empty text gives one empty element, not none.
    size_t start = 0;
    for (;;) {
        const size_t cut = text.find(',', start);
        out.push_back(text.substr(start, cut - start));
        if (cut == std::string::npos)
            return out;
        start = cut + 1;
    }
}

std::string AbsoluteLocalPath(const std::string& path) {
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[4096];
    // If the current folder cannot be found, the relative path is returned as typed.
    if (::getcwd(cwd, sizeof cwd) == nullptr)
        return path;
    return std::string(cwd) + "/" + path;
}

bool LoadHomeUser(const CliContext& ctx, std::string& id, std::string& name, std::string& ip,
                  int& exitCode) {
    const std::string userFile = ctx.home + "/User.xml";
    struct stat st {};
    // Existence is checked first so that a missing file gets the hint about --home, rather than
    // the read failure below.
    if (::stat(userFile.c_str(), &st) != 0) {
        exitCode =
            Fail(ctx, "no user in " + ctx.home + " (start the member there once, or pass --home)",
                 EXIT_FAILED);
        return false;
    }
    auto& users = TrovCore::CUserManager::Instance();
    // The user manager is a shared instance initialised from this home's User.xml.
    if (!users.Initialize(userFile)) {
        exitCode = Fail(ctx, "cannot read " + userFile, EXIT_FAILED);
        return false;
    }
    const TrovCore::CUser me = users.GetUser();
    id = me.GetID();
    name = me.GetName();
    // LOCAL_IP comes from the "MISC" section of Misc.ini. A missing key yields an empty ip, which
    // is not treated as a failure.
    ip = TrovUtil::CIniFile::GetProfileString("MISC", "LOCAL_IP", "", ctx.home + "/Misc.ini", 260);
    return true;
}

}  // namespace TrovCli
