// cp and mv between any two members, this PC included, on the program's copy and move jobs
// (docs/headless.md). A location is MEMBER:PATH (MEMBER an IPv4 address, or "local" for this
// PC's shared drive), a plain path of this PC, or "-" for standard input or output.
//
// As cp does: a folder target takes the sources into it; a missing target (one source) is
// the exact new name; folders need -r. A failed, interrupted or killed copy leaves no partial
// file under a final name: files are written under hidden part names and renamed when whole.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "app/commands/CommandHelpers.h"
#include "app/fileops/FileOpePaths.h"
#include "core/protocol/Codes.h"
#include "tools/cli/CliJobs.h"
#include "tools/cli/Interrupt.h"
#include "tools/cli/Subcommands.h"
#include "util/fs/UniqueFd.h"
#include "util/text/TextCatalogue.h"

namespace TrovCli {

namespace {

constexpr uint8_t kKindFolder = 2;

struct Location {
    std::string ip;     // the member (this PC: the jobs' address for it)
    std::string path;   // its path there: a wire path, or an absolute local path on this PC
    std::string shown;  // as typed
    bool stdio = false;
};

// "MEMBER:PATH", a plain local path, or "-".
bool ParseLocation(const CliContext& ctx, const CCliJobs& jobs, const std::string& arg,
                   Location& out, std::string& error) {
    out = Location{};
    out.shown = arg;
    if (arg == "-") {
        out.stdio = true;
        out.ip = jobs.ThisPc();
        return true;
    }
    const size_t colon = arg.find(':');
    const size_t slash = arg.find('/');
    if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) {
        const std::string member = arg.substr(0, colon);
        const std::string path = arg.substr(colon + 1);
        if (member == "local" || member == "this") {
            out.ip = jobs.ThisPc();
        } else if (!ResolveMember(ctx, member, out.ip, error)) {
            return false;
        }
        out.path = WirePathArg(path);
        return true;
    }
    out.ip = jobs.ThisPc();
    out.path = AbsoluteLocalPath(arg);
    return true;
}

// 1 file, 2 folder, 0 missing; a code other than "not found" is reported.
uint8_t KindOf(const CCliJobs& jobs, const Location& at, uint8_t& kind) {
    kind = 0;
    const uint8_t code = TrovApp::RunGetFileType(at.ip, at.path, kind, false, jobs.Options(at.ip));
    if (code == TrovCore::NOT_FOUND) {
        kind = 0;
        return TrovCore::SUCCESS;
    }
    return code;
}

// A private temporary folder for the spooled standard input or output.
std::string MakeSpoolFolder() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quillora-cli-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        return std::string();
    return pattern;
}

bool CopyFd(int from, int to) {
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(from, buf, sizeof buf);
        if (n == 0)
            return true;
        if (n < 0)
            return false;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buf + done, static_cast<size_t>(n - done));
            if (w <= 0)
                return false;
            done += w;
        }
    }
}

struct TransferArgs {
    bool recursive = false;
    ConflictFlag conflict = ConflictFlag::None;
};

int Transfer(CliContext& ctx, std::vector<std::string>& args, bool move);

}  // namespace

int CmdCp(CliContext& ctx, std::vector<std::string>& args) {
    return Transfer(ctx, args, false);
}

int CmdMv(CliContext& ctx, std::vector<std::string>& args) {
    return Transfer(ctx, args, true);
}

namespace {

// Runs one job over sources of one member; adds to the totals; 0 or the exit code.
struct Totals {
    uint64_t bytes = 0;
    uint32_t delivered = 0;
    uint32_t skipped = 0;
    std::vector<std::string> targets;
    int exit = EXIT_OK;
    std::string failure;
};

void RunOne(CliContext& ctx, CCliJobs& jobs, TrovApp::CopyRequest request, Totals& totals) {
    const std::string what = (request.move ? "mv " : "cp ") + request.sources.front() +
                             (request.sources.size() > 1 ? " ..." : "");
    const TrovApp::CopyCheck check = jobs.Manager().CopyItems(std::move(request));
    for (const TrovApp::CopyRefusal& r : check.refused) {
        totals.exit =
            Fail(ctx,
                 (r.source.empty() ? std::string("the request") : "\"" + r.source + "\"") + ": " +
                     TrovUtil::LoadText(r.textId),
                 EXIT_FAILED);
    }
    if (check.jobId == 0)
        return;
    const JobReport report = jobs.Wait(check.jobId, what);
    totals.bytes += report.totalBytes;
    totals.delivered += static_cast<uint32_t>(report.end.deliveredTargets.size());
    totals.skipped += report.end.skipped;
    for (const std::string& t : report.end.deliveredTargets)
        totals.targets.push_back(t);
    if (report.interrupted) {
        totals.exit = Fail(ctx, what + ": interrupted; the files in transfer were removed",
                           CInterrupt::ExitCode());
    } else if (report.end.result != 0) {
        totals.exit = FailCode(ctx, what, report.end.result);
    } else if (report.end.cancelled) {
        totals.exit =
            Fail(ctx, what + ": cancelled; the files in transfer were removed", EXIT_FAILED);
    }
}

int Transfer(CliContext& ctx, std::vector<std::string>& args, bool move) {
    TransferArgs t;
    const bool resume = TakeFlag(args, "--continue");
    t.recursive = TakeFlag(args, "-r") | TakeFlag(args, "-R") | TakeFlag(args, "--recursive");
    int flags = 0;
    if (TakeFlag(args, "--overwrite") | TakeFlag(args, "-f")) {
        t.conflict = ConflictFlag::Overwrite;
        ++flags;
    }
    if (TakeFlag(args, "--keep-both")) {
        t.conflict = ConflictFlag::KeepBoth;
        ++flags;
    }
    if (TakeFlag(args, "--skip") | TakeFlag(args, "-n")) {
        t.conflict = ConflictFlag::Skip;
        ++flags;
    }
    int rc = 0;
    if (!NoUnknownOptions(ctx, args, rc))
        return rc;
    if (flags > 1)
        return Usage(ctx, "--overwrite, --keep-both and --skip exclude each other");
    if (args.size() < 2)
        return Usage(ctx, "expected SOURCE... TARGET");
    if (move)
        t.recursive = true;  // mv moves folders as they are

    CCliJobs jobs(ctx, t.conflict);
    if (resume)
        jobs.KeepLocalParts();
    std::string error;
    if (!jobs.Open(error))
        return Fail(ctx, error, EXIT_FAILED);
    std::vector<Location> sources(args.size() - 1);
    Location target;
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (!ParseLocation(ctx, jobs, args[i], sources[i], error))
            return Usage(ctx, error);
    }
    if (!ParseLocation(ctx, jobs, args.back(), target, error))
        return Usage(ctx, error);
    const auto start = std::chrono::steady_clock::now();

    // Standard input: spooled into a private file first, then copied to the exact target.
    std::string spool;
    struct SpoolGuard {
        std::string folder;
        ~SpoolGuard() {
            std::error_code ec;
            if (!folder.empty())
                std::filesystem::remove_all(folder, ec);
        }
    } guard;
    bool toStdout = false;
    for (const Location& s : sources) {
        if (s.stdio && (sources.size() != 1 || move))
            return Usage(ctx, "\"-\" (standard input) is copied alone, with cp");
    }
    if (sources[0].stdio || target.stdio) {
        guard.folder = MakeSpoolFolder();
        if (guard.folder.empty())
            return Fail(ctx, "cannot make a temporary folder", EXIT_FAILED);
    }
    if (sources[0].stdio) {
        spool = guard.folder + "/stdin";
        TrovUtil::UniqueFd fd(::open(spool.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd.valid() || !CopyFd(STDIN_FILENO, fd.get()))
            return Fail(ctx, "cannot read standard input", EXIT_FAILED);
        sources[0].path = spool;
    }
    if (target.stdio) {
        if (sources.size() != 1 || move)
            return Usage(ctx, "\"-\" (standard output) takes one source file, with cp");
        toStdout = true;
        target.path = guard.folder + "/stdout";
    }

    // What the target is: a folder takes the sources into it, anything else is the new name.
    const auto interrupted = [&] {
        return Fail(ctx, "interrupted; nothing was copied", CInterrupt::ExitCode());
    };
    uint8_t targetKind = 0;
    if (!toStdout) {
        const uint8_t code = KindOf(jobs, target, targetKind);
        if (CInterrupt::Requested())
            return interrupted();
        if (code != 0)
            return FailCode(ctx, "target \"" + target.shown + "\"", code);
    }
    const bool intoFolder = targetKind == kKindFolder && !sources[0].stdio;
    if (!intoFolder && sources.size() > 1)
        return Fail(ctx, "target \"" + target.shown + "\" is not a folder", EXIT_NOT_FOUND);

    Totals totals;
    std::vector<Location> valid;
    for (const Location& s : sources) {
        uint8_t kind = 0;
        const uint8_t code = s.stdio ? 0 : KindOf(jobs, s, kind);
        if (CInterrupt::Requested())
            return interrupted();
        if (code != 0) {
            totals.exit = FailCode(ctx, "\"" + s.shown + "\"", code);
            continue;
        }
        if (kind == 0 && !s.stdio) {
            totals.exit = FailCode(ctx, "\"" + s.shown + "\"", TrovCore::NOT_FOUND);
            continue;
        }
        if (kind == kKindFolder && !t.recursive) {
            totals.exit =
                Fail(ctx, "\"" + s.shown + "\" is a folder: not copied (use -r)", EXIT_USAGE);
            continue;
        }
        valid.push_back(s);
    }

    // A rename in place: mv of one item to a new name in the same folder of the same member.
    if (move && valid.size() == 1 && !intoFolder && targetKind == 0 && valid[0].ip == target.ip &&
        TrovApp::JobParentFolder(valid[0].path) == TrovApp::JobParentFolder(target.path)) {
        const std::string newName = TrovApp::JobItemName(target.path);
        const uint8_t code =
            TrovApp::RunRenameFile(valid[0].ip, valid[0].path, newName, jobs.Options(valid[0].ip));
        if (code != 0)
            return FailCode(ctx, "mv \"" + valid[0].shown + "\"", code);
        valid.clear();
        totals.delivered = 1;
        totals.targets.push_back(target.path);
    }

    // One job per run of sources on the same member.
    for (size_t i = 0; i < valid.size() && !CInterrupt::Requested();) {
        TrovApp::CopyRequest request;
        request.sourceIp = valid[i].ip;
        request.destIp = target.ip;
        request.destination = target.path;
        request.targetIsPath = !intoFolder;
        request.move = move;
        request.resume = resume;
        for (; i < valid.size() && valid[i].ip == request.sourceIp; ++i)
            request.sources.push_back(valid[i].path);
        RunOne(ctx, jobs, std::move(request), totals);
    }

    if (toStdout && totals.exit == EXIT_OK) {
        TrovUtil::UniqueFd fd(::open(target.path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.valid() || !CopyFd(fd.get(), STDOUT_FILENO))
            return Fail(ctx, "cannot write standard output", EXIT_FAILED);
        return EXIT_OK;
    }
    if (totals.exit == EXIT_OK && jobs.Unanswered() != 0)
        totals.exit = Fail(ctx,
                           std::to_string(jobs.Unanswered()) +
                               " existing target(s) kept; nothing was copied over them",
                           EXIT_EXISTS);
    if (totals.exit != EXIT_OK)
        return totals.exit;
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    CJson j;
    j.BeginObject()
        .Field("ok", true)
        .Field("action", move ? "mv" : "cp")
        .Field("to", target.shown)
        .Field("delivered", static_cast<uint64_t>(totals.delivered))
        .Field("skipped", static_cast<uint64_t>(totals.skipped))
        .Field("bytes", totals.bytes)
        .Field("ms", static_cast<uint64_t>(secs * 1000));
    j.Key("targets").BeginArray();
    for (const std::string& target : totals.targets)
        j.Str(target);
    j.EndArray().EndObject();
    char human[512];
    snprintf(human, sizeof human, "%s %u item(s), %s, to %s in %.2f s (%.1f MB/s)%s\n",
             move ? "moved" : "copied", totals.delivered, HumanSize(totals.bytes).c_str(),
             target.shown.c_str(), secs,
             secs > 0 ? static_cast<double>(totals.bytes) / 1e6 / secs : 0,
             totals.skipped ? (", " + std::to_string(totals.skipped) + " skipped").c_str() : "");
    Emit(ctx, j, human);
    return EXIT_OK;
}

}  // namespace

}  // namespace TrovCli
