// Subcommands that change a member's files, and search: mkdir, rm (-r through the delete
// job), ln, search. (mv, which also renames, is a move: TransferCommands.cpp.)

#include "app/commands/CommandHelpers.h"
#include "core/command/CreateFileCommand.h"
#include "core/command/CreateLinkCommand.h"
#include "core/command/DeleteFileCommand.h"
#include "core/command/GetFileTypeCommand.h"
#include "core/command/SearchFileCommand.h"
#include "tools/cli/CliJobs.h"
#include "tools/cli/Interrupt.h"
#include "tools/cli/ListText.h"
#include "tools/cli/Subcommands.h"

namespace TrovCli {

namespace {

// Takes "MEMBER ARG..." with exactly count arguments after the member.
bool MemberAndArgs(CliContext& ctx, std::vector<std::string>& args, size_t count, const char* usage,
                   std::string& ip, int& exitCode) {
    // Options are checked first, so an unknown option is reported before any count mismatch.
    if (!NoUnknownOptions(ctx, args, exitCode))
        return false;
    // args[0] is the member, so count arguments after it make count + 1 in all.
    if (args.size() != count + 1) {
        exitCode = Usage(ctx, std::string("expected ") + usage);
        return false;
    }
    std::string error;
    if (!ResolveMember(ctx, args[0], ip, error)) {
        exitCode = Usage(ctx, error);
        return false;
    }
    return true;
}

// Reports a single-path success: a JSON object with ok, action and path, or the human text.
int Done(const CliContext& ctx, const std::string& action, const std::string& path,
         const std::string& human) {
    CJson j;
    j.BeginObject().Field("ok", true).Field("action", action).Field("path", path).EndObject();
    Emit(ctx, j, human);
    return EXIT_OK;
}

}  // namespace

int CmdMkdir(CliContext& ctx, std::vector<std::string>& args) {
    std::string ip;
    int rc = 0;
    if (!MemberAndArgs(ctx, args, 1, "MEMBER PATH", ip, rc))
        return rc;
    // WirePathArg turns the command-line path into the wire form the create command takes.
    const std::string path = WirePathArg(args[1]);
    TrovCore::CCreateFileCommand cmd;
    // RunBlocking runs the lambda that begins the command and returns the command's result code.
    const uint32_t code = RunBlocking(ctx, cmd, [&] {
        cmd.Begin(ip, ctx.port, 0, 0, TrovCore::CCreateFileCommand::KIND_FOLDER, 0, path, 0, 0);
    });
    if (code != 0)
        return FailCode(ctx, "mkdir \"" + path + "\"", code);
    return Done(ctx, "mkdir", path, "created folder " + path + "\n");
}

int CmdRm(CliContext& ctx, std::vector<std::string>& args) {
    // The bitwise | evaluates all three TakeFlag calls, so every spelling of the flag is removed
    // from args before the unknown-option check.
    const bool recursive =
        TakeFlag(args, "-r") | TakeFlag(args, "-R") | TakeFlag(args, "--recursive");
    int rc = 0;
    if (!NoUnknownOptions(ctx, args, rc))
        return rc;
    if (args.size() < 2)
        return Usage(ctx, "expected MEMBER PATH...");
    std::string ip;
    std::string error;
    if (!ResolveMember(ctx, args[0], ip, error))
        return Usage(ctx, error);
    CCliJobs jobs(ctx, ConflictFlag::None);
    if (!jobs.Open(error))
        return Fail(ctx, error, EXIT_FAILED);
    // For "local" and "this", the address that the job manager has for this PC replaces the
    // resolved address.
    if (args[0] == "local" || args[0] == "this")
        ip = jobs.ThisPc();
    std::vector<std::string> paths;
    int result = EXIT_OK;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string path = WirePathArg(args[i]);
        uint8_t kind = 0;
        // Each path's type is read first, to choose between an immediate delete of an empty folder
        // and the delete job.
        const uint8_t code = TrovApp::RunGetFileType(ip, path, kind, false, jobs.Options(ip));
        // An interrupt during these checks stops before the delete job starts.
        if (CInterrupt::Requested())
            return Fail(ctx, "rm: interrupted; nothing was deleted", CInterrupt::ExitCode());
        if (code != 0) {
            // A path that cannot be typed is reported, and the other paths still go ahead.
            result = FailCode(ctx, "rm \"" + path + "\"", code);
            continue;
        }
        if (kind == TrovCore::CDeleteFileCommand::KIND_FOLDER && !recursive) {
            // Without -r only an empty folder goes, as rmdir would.
            const uint8_t del = TrovApp::RunDeleteFile(ip, path, kind, jobs.Options(ip));
            if (del != 0)
                result =
                    FailCode(ctx, "rm \"" + path + "\" (a folder; -r deletes its contents)", del);
            continue;
        }
        paths.push_back(path);
    }
    // When no path is left for the job, the result is either the earlier failure or the
    // single-path report.
    if (paths.empty())
        return result == EXIT_OK ? Done(ctx, "rm", args[1], "deleted " + args[1] + "\n") : result;
    // A job id of 0 means the job manager did not start the delete.
    const uint64_t id = jobs.Manager().StartDelete(ip, paths);
    if (id == 0)
        return Fail(ctx, "rm: the delete could not start", EXIT_FAILED);
    const JobReport report = jobs.Wait(id, "rm");
    if (report.interrupted)
        return Fail(ctx, "rm: interrupted; what was deleted is gone, the rest stays",
                    CInterrupt::ExitCode());
    // A job failure outranks the per-path failures kept in result.
    if (report.end.result != 0)
        return FailCode(ctx, "rm", report.end.result);
    // Per-path failures are still reported as the exit code even after the job succeeded.
    if (result != EXIT_OK)
        return result;
    CJson j;
    j.BeginObject().Field("ok", true).Field("action", "rm");
    j.Key("paths").BeginArray();
    for (const std::string& p : paths)
        j.Str(p);
    j.EndArray().EndObject();
    Emit(ctx, j, "deleted " + std::to_string(paths.size()) + " item(s)\n");
    return EXIT_OK;
}

// "name (n).ext" for a link path "name.ext": the member's rule for unique names (the
// extension starts at the last dot of the last name).
std::string NumberedName(const std::string& path, unsigned n) {
    // The name starts after the last slash or backslash. A dot counts as the extension only when
    // it lies inside that last name.
    const size_t nameStart = path.find_last_of("/\\") == std::string::npos
                                 ? 0
                                 : path.find_last_of("/\\") + 1;
    // For "a\\b.txt" and n 2 the result is "a\\b (2).txt". For "d.v\\f" the dot lies in the
    // folder, so the result is "d.v\\f (2)".
    const size_t dot = path.find_last_of('.');
    const bool hasExt = dot != std::string::npos && dot > nameStart;
    const std::string stem = hasExt ? path.substr(0, dot) : path;
    const std::string ext = hasExt ? path.substr(dot) : std::string();
    return stem + " (" + std::to_string(n) + ")" + ext;
}

int CmdLn(CliContext& ctx, std::vector<std::string>& args) {
    // Without --replace, and also for --unique, the link is made with "fail if it exists".
    uint32_t mode = TrovCore::CCreateLinkCommand::MODE_FAIL_IF_EXISTS;
    const bool unique = TakeFlag(args, "--unique");
    const bool replace = TakeFlag(args, "--replace");
    if (unique && replace)
        return Usage(ctx, "--unique and --replace exclude each other");
    if (replace)
        mode = TrovCore::CCreateLinkCommand::MODE_REPLACE;
    std::string ip;
    int rc = 0;
    if (!MemberAndArgs(ctx, args, 2, "MEMBER TARGET-PATH LINK-PATH", ip, rc))
        return rc;
    const std::string target = WirePathArg(args[1]);
    std::string link = WirePathArg(args[2]);
    // Trailing separators are stripped, but a lone "\\" or "/" is kept.
    while (link.size() > 1 && (link.back() == '\\' || link.back() == '/'))
        link.pop_back();
    // The member's own unique mode does not say which name it made, so a unique link is made
    // here: each candidate "LINK", "LINK (2)", ... is asked for with "fail if it exists", and
    // the one the member accepted is the name reported.
    constexpr unsigned kMaxUniqueTries = 10000;
    std::string made = link;
    uint32_t code = 0;
    for (unsigned n = 1; n <= kMaxUniqueTries; ++n) {
        // The first try uses the name as given; later tries use "LINK (2)", "LINK (3)" and so on.
        made = n == 1 ? link : NumberedName(link, n);
        TrovCore::CCreateLinkCommand cmd;
        code = RunBlocking(ctx, cmd, [&] { cmd.Begin(ip, ctx.port, target, made, mode, 0, 0); });
        // Only --unique retries, and only on ALREADY_EXISTS. Any other code, success included,
        // ends the loop.
        if (!(unique && code == TrovCore::ALREADY_EXISTS))
            break;
    }
    // If all 10000 names exist, code is still ALREADY_EXISTS and is reported for the last
    // candidate.
    if (code != 0)
        return FailCode(ctx, "ln \"" + made + "\"", code);
    return Done(ctx, "ln", made, "created shortcut " + made + " -> " + target + "\n");
}

int CmdSearch(CliContext& ctx, std::vector<std::string>& args) {
    std::string ip;
    int rc = 0;
    if (!MemberAndArgs(ctx, args, 2, "MEMBER FOLDER QUERY", ip, rc))
        return rc;
    const std::string folder = WirePathArg(args[1]);
    const std::string query = args[2];
    // The matches are read while the parts arrive (ListText.h) and written in large pieces.
    CListCollector list("search_result");
    TrovCore::CSearchFileCommand cmd;
    cmd.SetTextSink(&list);
    const uint32_t code =
        RunBlocking(ctx, cmd, [&] { cmd.Begin(ip, ctx.port, folder, query, 0, 0); });
    // Unreadable result text is a failure even when the command itself succeeded.
    if (list.Malformed())
        return Fail(ctx, "the member sent search results that cannot be read", EXIT_FAILED);
    if (code != 0)
        return FailCode(ctx, "search \"" + folder + "\"", code);
    COutput out(stdout);
    // b is the output's own buffer, so text appended to it is what MaybeFlush and Flush write.
    std::string& b = out.Buffer();
    size_t count = 0;
    if (ctx.json) {
        CJson head;
        head.BeginObject().Field("ok", true).Field("folder", folder).Field("query", query);
        // The head object is left open, so its text continues with the matches array; the closing
        // "]}" further down ends both.
        b = head.Text() + ",\"matches\":[";
    }
    for (const CListCollector::Record& r : list.Records()) {
        // Only records at depth 1 are listed as matches.
        if (r.depth != 1)
            continue;
        const std::string name(list.Name(r)), dir(list.Dir(r));
        if (ctx.json) {
            CJson j;
            j.BeginObject()
                .Field("name", name)
                .Field("dir", dir)
                .Field("path", dir + name)
                .Field("type", r.folder ? "folder" : "file")
                .Field("size", r.size)
                .Field("utime", r.utime)
                .EndObject();
            // A comma goes before every JSON match except the first.
            if (count > 0)
                b += ',';
            b += j.Text();
        } else {
            b += dir + name + (r.folder ? "\\" : "") + "\n";
        }
        ++count;
        // MaybeFlush lets the buffer be written out in pieces, so a long result list is not held
        // whole.
        out.MaybeFlush();
    }
    if (ctx.json)
        b += "]}\n";
    else
        b += std::to_string(count) + (count == 1 ? " match\n" : " matches\n");
    out.Flush();
    return EXIT_OK;
}

}  // namespace TrovCli
